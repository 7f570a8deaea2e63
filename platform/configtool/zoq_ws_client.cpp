// zoq_ws_client: the PC configuration tool's side of the vision runtime's
// websocket, one command a run (see README.md beside this file).
#include <iostream>

#include "client_options.h"
#include "command_client.h"

int main(int argc, char* argv[])
{
	ClientOptions options;
	nlohmann::json command;
	std::string upload;
	try {
		options = parse_client_options(argc, argv);
		if (options.help) {
			std::cout << client_usage();
			return 0;
		}
		command = load_command(options, std::cin);
		if (options.upload != UploadKind::none)
			upload = load_upload(options);
	} catch (const UsageError& e) {
		std::cerr << "zoq_ws_client: " << e.what() << "\n(zoq_ws_client --help shows the options)"
			  << std::endl;
		return static_cast<int>(Outcome::unusable);
	}

	try {
		CommandClient client(options, std::cout, std::cerr);
		return static_cast<int>(client.run(command, upload));
	} catch (const std::exception& e) {
		std::cerr << "zoq_ws_client: " << e.what() << std::endl;
		return static_cast<int>(Outcome::unusable);
	}
}
