# Libraries the vision runtime and its service shell build on, found once for
# the whole tree (GLOBAL: every directory sees the imported targets).
include_guard(GLOBAL)

find_package(Boost 1.74 REQUIRED GLOBAL
	COMPONENTS thread log log_setup filesystem program_options system)
find_package(nlohmann_json 3.9 REQUIRED GLOBAL)
# Header library over Boost.Asio; it needs C++17 or older (0.8.2 does not
# build as C++20).
find_package(websocketpp REQUIRED GLOBAL)
find_package(pugixml 1.11 REQUIRED GLOBAL)
