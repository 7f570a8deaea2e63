/*
 * Installs an uploaded package: the bytes go into a file in a fresh staging directory, are
 * unpacked beside it into a tree, and the tree's VP directory is renamed to the package's place.
 * Refusals are thrown as PackageRefused, and the staging directory is removed as the exception
 * unwinds. Each member is checked by name, type and declared size before it is created, and its
 * data is counted again as it is written. install_package sets the order: the private directory is
 * checked before anything is put into it, and the move comes last.
 */
#include "package_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* package_root = "VP";

[[noreturn]] void refuse(const std::string& reason)
{
	throw PackageRefused(reason);
}

// Reads errno when called, so a caller that cleans up first must save it and set it again, as
// write_upload does around close.
[[noreturn]] void refuse_errno(const std::string& what, const std::string& path)
{
	refuse(what + " '" + path + "': " + std::strerror(errno));
}

// The private directory, made if absent, and checked: a directory planted
// by someone else (or a link to one) would let them see or swap the
// upload.
void prepare_private_dir(const std::string& dir)
{
	if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
		refuse_errno("cannot create", dir);
	struct stat st;
	if (lstat(dir.c_str(), &st) != 0)
		refuse_errno("cannot inspect", dir);
	// lstat does not follow a link, so a link fails S_ISDIR. The mask 077 picks the group and
	// other bits: mode 0750 leaves 050 and is refused, 0700 leaves 0 and passes.
	if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
		refuse("upload directory '" + dir + "' is not private");
}

// A fresh directory inside the private one for one upload, removed with
// whatever it holds when the upload ends.
class Staging {
public:
	explicit Staging(const std::string& private_dir)
	{
		std::string templ = private_dir + "/upload-XXXXXX";
		// mkdtemp overwrites the six X in place, hence the writable buffer. When it fails the
		// constructor throws, so the destructor does not run on an empty path_.
		if (!mkdtemp(templ.data()))
			refuse_errno("cannot create a directory in", private_dir);
		path_ = templ;
	}
	~Staging()
	{
		// The error_code overload keeps a failed removal from throwing out of the destructor,
		// which would end the process.
		std::error_code ignored;
		fs::remove_all(path_, ignored);
	}
	Staging(const Staging&) = delete;
	Staging& operator=(const Staging&) = delete;
	const std::string& path() const { return path_; }

private:
	std::string path_;
};

void write_upload(const std::string& path, const std::string& payload)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		refuse_errno("cannot create", path);
	size_t done = 0;
	while (done < payload.size()) {
		ssize_t n = write(fd, payload.data() + done, payload.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			int saved = errno;
			close(fd);
			errno = saved;
			refuse_errno("cannot write", path);
		}
		done += size_t(n);
	}
	if (close(fd) != 0)
		refuse_errno("cannot write", path);
}

// The member's path with empty and "." components dropped; refused when
// it is absolute, climbs with "..", or lies outside VP.
std::string member_path(const char* raw)
{
	if (!raw || !*raw)
		refuse("member without a name");
	const std::string name(raw);
	if (name.front() == '/')
		refuse("absolute path '" + name + "'");
	std::string clean;
	size_t start = 0;
	// The bound includes name.size(), so a trailing slash gives one last empty part, dropped
	// below; end + 1 then passes the size and stops the loop. "./VP//a.txt" splits into ".", "VP",
	// "" and "a.txt" and becomes "VP/a.txt".
	while (start <= name.size()) {
		size_t end = name.find('/', start);
		if (end == std::string::npos)
			end = name.size();
		const std::string part = name.substr(start, end - start);
		start = end + 1;
		if (part.empty() || part == ".")
			continue;
		if (part == "..")
			refuse("path '" + name + "' leaves the package");
		clean += clean.empty() ? part : "/" + part;
	}
	// The slash in the prefix keeps out siblings such as "VPX/a", while a bare "VP", the
	// directory's own member, passes. A name like "./" cleans to nothing and is refused.
	if (clean != package_root && clean.rfind(std::string(package_root) + "/", 0) != 0)
		refuse("path '" + name + "' is not under " + package_root + "/");
	return clean;
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

std::string archive_text(archive* a)
{
	const char* text = archive_error_string(a);
	return text ? text : "unknown archive error";
}

struct ExtractCounts {
	size_t members = 0;
	uint64_t bytes = 0;
};

void copy_member_data(archive* in, archive* out, const UploadPlaces& places, ExtractCounts& counts)
{
	for (;;) {
		const void* buffer;
		size_t size;
		la_int64_t offset;
		int r = archive_read_data_block(in, &buffer, &size, &offset);
		if (r == ARCHIVE_EOF)
			return;
		if (r != ARCHIVE_OK)
			refuse("damaged package: " + archive_text(in));
		// The count runs on over all members and is tested before the block is written; a total
		// equal to max_bytes still passes.
		counts.bytes += size;
		if (counts.bytes > places.max_bytes)
			refuse("package unpacks to more than " + std::to_string(places.max_bytes) + " bytes");
		if (archive_write_data_block(out, buffer, size, offset) != ARCHIVE_OK)
			refuse("cannot unpack: " + archive_text(out));
	}
}

// Unpacks the package file into tree, member by member, checking each
// before anything of it is written.
void extract(const std::string& package, const std::string& tree, const UploadPlaces& places)
{
	ArchivePtr in(archive_read_new(), archive_read_free);
	ArchivePtr out(archive_write_disk_new(), archive_write_free);
	if (!in || !out)
		refuse("cannot start unpacking");
	archive_read_support_filter_gzip(in.get());
	archive_read_support_format_tar(in.get());
	// Owners, permissions and times of the package are not restored: the
	// files belong to this service and only it reads them.
	archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
	if (archive_read_open_filename(in.get(), package.c_str(), 65536) != ARCHIVE_OK)
		refuse("not a package: " + archive_text(in.get()));
	ExtractCounts counts;
	for (;;) {
		archive_entry* entry;
		int r = archive_read_next_header(in.get(), &entry);
		if (r == ARCHIVE_EOF)
			break;
		if (r != ARCHIVE_OK)
			refuse("damaged package: " + archive_text(in.get()));
		if (++counts.members > places.max_members)
			refuse("package holds more than " + std::to_string(places.max_members) + " members");
		const std::string name = member_path(archive_entry_pathname(entry));
		// A hard link can carry the type of a regular file, so the type test below would not catch
		// it.
		if (archive_entry_hardlink(entry))
			refuse("hard link '" + name + "'");
		const mode_t type = archive_entry_filetype(entry);
		if (type != AE_IFREG && type != AE_IFDIR)
			refuse("'" + name + "' is neither a file nor a directory");
		// The subtraction cannot wrap, since copy_member_data refuses once bytes passes max_bytes.
		// With 60 of 64 MiB unpacked, a member declaring 5 MiB is refused before its file is
		// created; a negative size turns huge in the cast and is refused too.
		if (type == AE_IFREG && archive_entry_size_is_set(entry) &&
		    uint64_t(archive_entry_size(entry)) > places.max_bytes - counts.bytes)
			refuse("package unpacks to more than " + std::to_string(places.max_bytes) + " bytes");
		// The entry is changed in place before the disk writer gets it, so the writer works with
		// the checked name under tree and a fixed mode, not with the package's own.
		archive_entry_set_pathname(entry, (tree + "/" + name).c_str());
		archive_entry_set_perm(entry, type == AE_IFDIR ? 0700 : 0600);
		if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
			refuse("cannot unpack '" + name + "': " + archive_text(out.get()));
		if (type == AE_IFREG)
			copy_member_data(in.get(), out.get(), places, counts);
		if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
			refuse("cannot unpack '" + name + "': " + archive_text(out.get()));
	}
	if (archive_write_close(out.get()) != ARCHIVE_OK)
		refuse("cannot unpack: " + archive_text(out.get()));
}

bool is_kind(const std::string& path, mode_t kind)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The unpacked program replaces the previous package; when it cannot
// take its place, the previous one is put back.
void move_into_place(const std::string& unpacked, const std::string& staging, const std::string& place)
{
	// A directory cannot be renamed onto one that is not empty, so the old package has to leave
	// first. Kept inside staging, it is deleted by Staging's destructor after a successful move.
	const std::string previous = staging + "/previous";
	struct stat st;
	const bool had_previous = lstat(place.c_str(), &st) == 0;
	if (had_previous && rename(place.c_str(), previous.c_str()) != 0)
		refuse_errno("cannot move away", place);
	if (rename(unpacked.c_str(), place.c_str()) != 0) {
		int saved = errno;
		if (had_previous)
			rename(previous.c_str(), place.c_str());
		errno = saved;
		refuse_errno("cannot move the package to", place);
	}
}

} // namespace

UploadPlaces& upload_places()
{
	static UploadPlaces places;
	return places;
}

void install_package(const std::string& payload, const UploadPlaces& places)
{
	prepare_private_dir(places.private_dir);
	Staging staging(places.private_dir);
	const std::string package = staging.path() + "/diag-pkg.tgz";
	const std::string tree = staging.path() + "/tree";
	write_upload(package, payload);
	if (mkdir(tree.c_str(), 0700) != 0)
		refuse_errno("cannot create", tree);
	extract(package, tree, places);
	const std::string unpacked = tree + "/" + package_root;
	// member_path accepts a bare "VP" whatever its type, so a package holding VP as a regular file
	// gets this far and is stopped here.
	if (!is_kind(unpacked, S_IFDIR))
		refuse(std::string("package holds no directory ") + package_root);
	if (!is_kind(unpacked + "/diag.bmp", S_IFREG))
		refuse(std::string("package holds no ") + package_root + "/diag.bmp");
	move_into_place(unpacked, staging.path(), places.package_dir);
}
