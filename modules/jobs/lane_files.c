/* Reading, writing and creating the lane files. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ips_log.h"
#include "lane_files.h"

/* Both blobs consist of four one-byte fields, so they have no padding or byte order and go to and
   from the file as they are. */
#define BLOB_LEN	4
#define LANE_FILE_MODE	0666
#define STAGING_MODE	0777

static const JobsStatusBlob statusError = { JOBS_BLOB_VERSION, 0, 0, JOBS_STATE_ERROR };
static const JobsStatusBlob statusIdle = { JOBS_BLOB_VERSION, 0, 0, JOBS_STATE_IDLE };
static const JobsControlBlob controlIdle = { JOBS_BLOB_VERSION, 0, 0, JOBS_CMD_NONE };

/* What tells the two blobs apart in the shared read and write steps. */
typedef struct BlobKind {
	const char *file;	/* "control" or "status", also in log lines */
	const char *rdFnc;	/* "read_control_blob" ... */
	const char *wrFnc;
} BlobKind;

static const BlobKind controlKind = { "control", "read_control_blob", "write_control_blob" };
static const BlobKind statusKind = { "status", "read_status_blob", "write_status_blob" };

void lane_path(char *buf, size_t size, const char *kind, unsigned lane)
{
	/* For lane 1 this gives "/mnt/user/jobs/control.1". The longest lane path, "staging" with a
	   ten-digit lane, takes 34 bytes with its terminator, so the 64-byte buffers of the callers
	   suffice. */
	snprintf(buf, size, "%s/%s.%u", JOBS_DIR, kind, lane);
}

/* Failure steps of a read: what went wrong, to decide the recorded state. */
enum { READ_OK, READ_NO_LANE, READ_OPEN, READ_IO, READ_VERSION };

/* Only reports which step failed and records no state; the wrappers decide that. After a failure
   the blob must not be used, as a short read may have filled part of it. */
static int readBlob(const BlobKind *k, unsigned lane, void *blob)
{
	char path[64];
	uint8_t version;
	ssize_t n;
	/* READ_IO is preset, so the version read, seek and blob read failures can jump to out without
	   setting rc. */
	int fd, rc = READ_IO;

	if (lane == 0) {
		if (k == &controlKind)
			ipsLogPrint(IPS_LOG_ERROR, k->rdFnc, "read_control_blob(%u) - unknown lane!",
				    lane);
		else
			ipsLogPrint(IPS_LOG_ERROR, k->rdFnc, "read_status_blob was passed lane == 0");
		return READ_NO_LANE;
	}
	lane_path(path, sizeof(path), k->file, lane);
	fd = open(path, O_RDONLY);
	if (fd < 0) {
		ipsLogPrint(IPS_LOG_ERROR, k->rdFnc, "%s(%u) -> %s : %s", k->rdFnc, lane, path,
			    strerror(errno));
		return READ_OPEN;
	}
	n = read(fd, &version, 1);
	if (n != 1) {
		ipsLogPrint(IPS_LOG_ERROR, k->rdFnc,
			    "%s(%u): read error while reading version from %s: %s", k->rdFnc, lane,
			    path, n < 0 ? strerror(errno) : "end of file");
		goto out;
	}
	/* The version is the blob's own first byte, so the file is rewound and all four bytes are read
	   again from offset 0. */
	if (lseek(fd, 0, SEEK_SET) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, k->rdFnc, "%s(%u) : lseek error on %s: %s", k->rdFnc,
			    lane, path, strerror(errno));
		goto out;
	}
	if (version != JOBS_BLOB_VERSION) {
		ipsLogPrint(IPS_LOG_ERROR, k->rdFnc, "unknown version %u of jobs %s blob in %s!",
			    version, k->file, path);
		rc = READ_VERSION;
		goto out;
	}
	n = read(fd, blob, BLOB_LEN);
	if (n != BLOB_LEN) {
		ipsLogPrint(IPS_LOG_ERROR, k->rdFnc,
			    "%s(%u): read error while reading %s blob v1 from %s: %s", k->rdFnc,
			    lane, k->file, path, n < 0 ? strerror(errno) : "short read");
		goto out;
	}
	rc = READ_OK;
out:
	close(fd);
	return rc;
}

/* Writes the blob without checking its version; 0 or 1. */
static int writeBlobFile(const BlobKind *k, unsigned lane, const void *blob)
{
	char path[64];
	ssize_t n;
	int fd;

	/* The lane is not checked here; write_control_blob and write_status_blob refuse lane 0 before
	   they call. */
	lane_path(path, sizeof(path), k->file, lane);
	/* Without O_TRUNC an existing file is overwritten in place. The umask can narrow the mode
	   given to open, for example 0666 to 0644 under umask 022, so fchmod sets it explicitly. */
	fd = open(path, O_WRONLY | O_CREAT, LANE_FILE_MODE);
	if (fd < 0 || fchmod(fd, LANE_FILE_MODE)) {
		ipsLogPrint(IPS_LOG_ERROR, k->wrFnc, "%s(%u) -> %s : %s", k->wrFnc, lane, path,
			    strerror(errno));
		/* A valid descriptor here means that fchmod failed, so it still has to be closed. */
		if (fd >= 0)
			close(fd);
		return 1;
	}
	n = write(fd, blob, BLOB_LEN);
	close(fd);
	if (n != BLOB_LEN) {
		ipsLogPrint(IPS_LOG_ERROR, k->wrFnc,
			    "%s(%u): write error while writing %s blob v1 to %s: %s", k->wrFnc, lane,
			    k->file, path, n < 0 ? strerror(errno) : "short write");
		return 1;
	}
	return 0;
}

int read_control_blob(unsigned lane, JobsControlBlob *blob)
{
	int rc = readBlob(&controlKind, lane, blob);

	if (rc == READ_OK)
		return 0;
	/* an unreadable control shows as -4; another version is ignored */
	if (rc == READ_OPEN || rc == READ_IO)
		lane_record_state(lane, JOBS_STATE_NO_CONTROL);
	return 1;
}

int read_status_blob(unsigned lane, JobsStatusBlob *blob)
{
	int rc = readBlob(&statusKind, lane, blob);

	if (rc == READ_OK)
		return 0;
	/* A status of another version, say 2, cannot be read by lane_record_state either, so that call
	   replaces it with {1, 0, 0, -2}. A file that cannot be opened is left alone. */
	if (rc == READ_IO || rc == READ_VERSION)
		lane_record_state(lane, JOBS_STATE_ERROR);
	return 1;
}

int write_control_blob(unsigned lane, const JobsControlBlob *blob)
{
	char path[64];

	if (lane == 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "write_control_blob was passed lane == 0");
		return 1;
	}
	if (blob->version != JOBS_BLOB_VERSION) {
		lane_path(path, sizeof(path), controlKind.file, lane);
		ipsLogPrint(IPS_LOG_ERROR, __func__, "unknown version %u of jobs control blob for %s!\n",
			    blob->version, path);
		return 1;
	}
	return writeBlobFile(&controlKind, lane, blob);
}

int write_status_blob(unsigned lane, const JobsStatusBlob *blob)
{
	char path[64];

	if (lane == 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "write_status_blob was passed lane == 0");
		return 1;
	}
	/* Unlike a bad control version, a bad status version also marks the lane with -2 in its status
	   file. */
	if (blob->version != JOBS_BLOB_VERSION) {
		lane_path(path, sizeof(path), statusKind.file, lane);
		ipsLogPrint(IPS_LOG_ERROR, __func__, "unknown version %u of jobs status blob for %s!\n",
			    blob->version, path);
		lane_record_state(lane, JOBS_STATE_ERROR);
		return 1;
	}
	return writeBlobFile(&statusKind, lane, blob);
}

int lane_record_state(unsigned lane, int8_t state)
{
	JobsStatusBlob st;

	/* Calls readBlob and writeBlobFile directly: read_status_blob and write_status_blob call this
	   function on failure and could recurse without end. Job and interface are kept, so {1, 5, 2,
	   4} with state -9 becomes {1, 5, 2, -9}. */
	if (readBlob(&statusKind, lane, &st) == READ_OK) {
		st.state = state;
		if (!writeBlobFile(&statusKind, lane, &st))
			return 0;
	}
	/* Job and interface are lost in this fallback, and the result is 1 even if this write
	   succeeds, since the requested state was not recorded. */
	writeBlobFile(&statusKind, lane, &statusError);
	return 1;
}

int clean_lane_state(unsigned lane)
{
	JobsStatusBlob st;

	/* Control is reset first, so a later failure gives -1 with the command already cleared. */
	if (write_control_blob(lane, &controlIdle))
		return -1;
	if (read_status_blob(lane, &st))
		return -1;
	/* Only a state above 0 is reset: 4 becomes 0, while an end state such as -9 stays readable for
	   the master. */
	if (st.state > 0 && write_status_blob(lane, &statusIdle))
		return -1;
	return 0;
}

/* Creates an empty file handed to job programs. */
static int createLaneFile(const char *path)
{
	/* O_TRUNC would empty an existing file; initLanes calls this only after stat found none. */
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, LANE_FILE_MODE);

	if (fd < 0) {
		ipsLogPrint(IPS_LOG_ERROR, "initLanes", "cannot create file %s: %s", path,
			    strerror(errno));
		return 1;
	}
	if (fchmod(fd, LANE_FILE_MODE)) {
		ipsLogPrint(IPS_LOG_ERROR, "initLanes", "cannot fchmod file %s: %s", path,
			    strerror(errno));
		close(fd);
		return 1;
	}
	close(fd);
	return 0;
}

static int createStagingDir(const char *path)
{
	if (mkdir(path, STAGING_MODE)) {
		ipsLogPrint(IPS_LOG_ERROR, "initLanes", "cannot create directory %s: %s", path,
			    strerror(errno));
		return 1;
	}
	/* mkdir applies the umask to its mode, so chmod sets the full 0777 afterwards. */
	if (chmod(path, STAGING_MODE)) {
		ipsLogPrint(IPS_LOG_ERROR, "initLanes", "cannot chmod directory %s: %s", path,
			    strerror(errno));
		return 1;
	}
	return 0;
}

int initLanes(void)
{
	/* The switch below selects by position: 0 and 1 are blobs, 4 is the directory, 2 and 3 are
	   empty files. Reordering the names means changing the cases too. */
	static const char *const kinds[] = { "control", "status", "input", "output", "staging" };
	char path[64];
	struct stat sb;
	size_t i;
	int rc;

	for (i = 0; i < sizeof(kinds) / sizeof(kinds[0]); i++) {
		lane_path(path, sizeof(path), kinds[i], JOBS_LANE);
		if (stat(path, &sb) == 0)
			continue;	/* existing entries stay as they are */
		/* Only ENOENT means the entry is missing; after another error, such as denied access,
		   nothing is created. */
		if (errno != ENOENT) {
			ipsLogPrint(IPS_LOG_ERROR, __func__, "error finding job file %s: %s", path,
				    strerror(errno));
			return 1;
		}
		switch (i) {
		case 0:
			rc = write_control_blob(JOBS_LANE, &controlIdle);
			break;
		case 1:
			rc = write_status_blob(JOBS_LANE, &statusIdle);
			break;
		case 4:
			rc = createStagingDir(path);
			break;
		default:
			rc = createLaneFile(path);
			break;
		}
		/* Entries made before a failure remain, and the next call skips them and continues with
		   the missing ones. */
		if (rc)
			return 1;
	}
	return 0;
}
