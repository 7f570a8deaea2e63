// Diagnosis packages (a gzip-compressed tar holding a vision program in the
// directory VP, with its recorded image VP/diag.bmp) taken from a client
// without trusting them: the upload is written into a private directory,
// unpacked there, and put in the package's place only once it unpacked
// completely, so that a bad package leaves the previous one whole.
#ifndef VISION_COMMANDS_PACKAGE_EXTRACT_H
#define VISION_COMMANDS_PACKAGE_EXTRACT_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// Where uploads go, and how much a package may hold.
struct UploadPlaces {
	// Created mode 0700 when absent; refused when it is not a directory of
	// this user that only this user can enter (it may sit in a shared /tmp).
	std::string private_dir = "/tmp/zoq-vision-upload";
	// The unpacked package: the program directory the tool then works on.
	// On the same file system as private_dir (it is renamed into place).
	std::string package_dir = "/tmp/VP";
	std::size_t max_members = 4096;
	std::uint64_t max_bytes = std::uint64_t(64) << 20; // file contents, unpacked
};

// The process's settings; read and changed only under the program's mutex.
UploadPlaces& upload_places();

// A package that was not taken, with the reason the client is told.
class PackageRefused : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

// Unpacks payload and moves its VP directory to places.package_dir,
// replacing the previous package. Only regular files and directories under
// VP/ are accepted; the package must hold VP/diag.bmp. PackageRefused when
// anything fails; the previous package is then left as it was, and nothing
// outside places.private_dir has changed.
void install_package(const std::string& payload, const UploadPlaces& places);

#endif
