// The legacy appliance archive decrypter: a tar.gz whose regular members are
// each a salted Blowfish text or a Windows uploader file. The members are
// unpacked into a private temporary directory, decrypted one by one, and
// packed again, decrypted, into a new tar.gz at the output path.
//
// Everything streams through fixed buffers: the gzip stream goes straight
// into the tar reader. Disk holds the members, their decrypted copies and
// the re-packed tar for the length of the call; a member that the temporary
// directory's free space cannot hold is refused before it is written.
//
// Progress: the compressed input read, then the re-packing, which counts
// the members decrypted (the first half) and the re-packed tar compressed
// into the output (the second).
#include <spdlog/spdlog.h>

#include <cctype>
#include <ctime>
#include <optional>
#include <vector>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/defer.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/gzip_parallel.h"
#include "decrypter/job.h"
#include "decrypter/formats/stream.h"
#include "decrypter/platform/output.h"
#include "decrypter/formats/tar.h"
#include "decrypter/platform/temp.h"
#include "decrypter/decrypters/filetype.h"
#include "decrypter/log.h"
#include "decrypter/platform/paths.h"

namespace orvane {
namespace {

constexpr std::string_view kCantDetermineType = "Can't determine filetype: ";
constexpr std::string_view kCannotOpenWrapper = "Cannot open tar.gz wrapper: ";
constexpr std::string_view kReadGzipFailed = "Failed to read gzip: ";
constexpr std::string_view kUntarFailed = "Error in untar iteration: ";
constexpr std::string_view kCopyMemberFailed = "Failed to write tar contents to temp enc file: ";
constexpr std::string_view kCloseMemberFailed = "Failed to close temp enc file: ";
constexpr std::string_view kReadMemberFailed = "Failed to read file for adding to tar: ";
constexpr std::string_view kWriteHeaderFailed = "Could not write decrypted file header to tar file: ";
constexpr std::string_view kWriteMemberFailed = "Could not write decrypted file to tar: ";
constexpr std::string_view kCloseTarFailed = "Could not close tar writer: ";
constexpr std::string_view kReadRepackFailed = "Failed to read final tar file for gzipping: ";
constexpr std::string_view kGzipWriteFailed = "Gzip writer failed: ";
constexpr std::string_view kGzipCloseFailed = "Could not close final gzip: ";
constexpr std::string_view kNameEscapes = "Member name escapes the extraction directory: ";
constexpr std::string_view kNameInFolder =
    "Member name has a folder part; the members of a legacy archive lie at its top, each unpacked into one folder: ";
constexpr std::string_view kNoRoomForMember = "No room in the temporary directory for member ";
constexpr std::string_view kGzipComment = "Decrypted by Orvane Decrypter Tool";

// The debug lines of the steps. Their texts and the order they come in are
// part of the log's contract with its readers: keep both as they are.
namespace steps {
constexpr std::string_view kCheckingGzip = "Checking if file is a tar.gz";
constexpr std::string_view kOpeningInput = "Opening input tgz file";
constexpr std::string_view kReadingInput = "Reading input tgz file";
constexpr std::string_view kCreatingContentsDir = "Creating a temporary folder to extract tar encrypted contents to";
constexpr std::string_view kMakingTarReader = "Making new tar reader";
constexpr std::string_view kIteratingTar = "Iterating through tar contents";
constexpr std::string_view kUntarNext = "Untar the next file";
constexpr std::string_view kCheckingHeader = "Checking header for filetype";
constexpr std::string_view kOpeningMember = "Opening new file in temp dir";
constexpr std::string_view kCopyingMember = "Copying tar content to temp encrypted file";
constexpr std::string_view kClosingMember = "Closing temp enc file";
constexpr std::string_view kAddingMember = "Adding filename \"{}\" to file list";  // the member file's name
constexpr std::string_view kEndOfTar = "Reached end of tar file";
constexpr std::string_view kGoingOverMembers = "Going over file list to for decryption";
constexpr std::string_view kCheckingMime = "Checking mimetype of file";
constexpr std::string_view kRunningUploader = "Detected windows configuploader; running bfwDecrypt";
constexpr std::string_view kRunningSalted = "Not windows configuploader; running bfDecrypt";
constexpr std::string_view kDeletingMember = "Deleting {}";  // the member file's path
constexpr std::string_view kMakingRepack = "Making new temp file for tar of decrypted contents";
constexpr std::string_view kReadingDecrypted = "Reading temp file to write to tar";
constexpr std::string_view kWritingHeader = "Write decrypted file header to tar file";
constexpr std::string_view kWritingContents = "Write decrypted file contents to tar file";
constexpr std::string_view kClosingTarWriter = "Closing tar writer";
constexpr std::string_view kCreatingOutput = "Creating file for final decrypted targz";
constexpr std::string_view kReadingRepack = "Reading temp tar file of decrypted contents";
constexpr std::string_view kAddingHeaders = "Adding tar headers";
constexpr std::string_view kGzipping = "GZipping tar file of decrypted contents";
constexpr std::string_view kClosingGzip = "Closing final tar gz file";
constexpr std::string_view kClosingOutput = "Closing final decrypted targz file";
constexpr std::string_view kClosingRepack = "closing temp tar file of decrypted files";
constexpr std::string_view kDeletingRepack = "deleting temp tar file of decrypted files";
constexpr std::string_view kDeletingContentsDir = "deleting temp folder with encrypted contents";
constexpr std::string_view kClosingInput = "Closing input tgz file";
}  // namespace steps

void step(std::string_view text) { spdlog::debug("{}", text); }

// The member's file name inside the contents directory: the header name must
// name a file directly in it ('/' and '\\' both separate; empty and "."
// components drop out), so "./x" is "x". Refused, each with its own cause:
// a name that leads out of the directory ("../x", "a/../../x", rooted names
// "/x", "C:x"), and one with a folder part that stays inside ("etc/x",
// "a/../x").
Result<std::string> memberFileStem(const std::string& headerName) {
  bool rooted = !headerName.empty() && (headerName[0] == '/' || headerName[0] == '\\');
  bool drive = headerName.size() >= 2 && headerName[1] == ':' && std::isalpha(static_cast<unsigned char>(headerName[0]));
  if (rooted || drive) return Error::make(std::string(kNameEscapes) + headerName);
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;  // below the directory, as the name goes
  bool escapes = false;
  auto flush = [&] {
    if (!part.empty() && part != ".") {
      parts.push_back(part);
      depth += part == ".." ? -1 : 1;
      escapes = escapes || depth < 0;
    }
    part.clear();
  };
  for (char c : headerName) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  if (escapes) return Error::make(std::string(kNameEscapes) + headerName);
  if (parts.size() > 1) return Error::make(std::string(kNameInFolder) + headerName);
  return parts.empty() ? std::string() : parts[0];
}

// Taken entries: regular files, written with '0' or with the legacy NUL
// flag (which every reader takes as a regular file unless the name ends in
// '/', the old way of writing a directory).
bool isRegularFile(const TarHeader& h) {
  if (h.typeflag == '0') return true;
  return h.typeflag == '\0' && !h.name.empty() && h.name.back() != '/';
}

// The re-packed name: the member file name up to its first ".enc".
std::string repackedName(const std::string& memberName) {
  size_t cut = memberName.find(".enc");
  return cut == std::string::npos ? memberName : memberName.substr(0, cut);
}

// A member file in the contents directory and its size.
struct MemberFile {
  std::string name;
  int64_t size;
};

// Refuses a member that the free space of `dir` cannot hold, before any of
// it is written. When the space cannot be asked for, the writes tell.
Error checkRoom(const std::string& dir, const TarHeader& header) {
  auto free = fs::freeSpace(dir);
  if (!free || header.size <= *free) return {};
  return Error::make(
      fmt::format("{}{}: {} bytes declared, {} free", kNoRoomForMember, header.name, header.size, *free));
}

// Reads the gzip stream on from the end of the tar archive to its own end,
// so that its checksum and length are checked: the tar reader stops at the
// archive's end blocks. What follows them is ignored, as tar does.
Error drainGzip(Reader& gunzip) {
  std::vector<std::byte> buffer(64 * 1024);
  for (;;) {
    TRY_ASSIGN(size_t n, gunzip.read(buffer));
    if (n == 0) return {};
  }
}

// Unpacks the tar of encrypted members, read straight from the gzip
// stream, into `contentsDir`; returns the member files in archive order.
Result<std::vector<MemberFile>> unpackMembers(Reader& gunzip, const std::string& contentsDir) {
  step(steps::kMakingTarReader);
  TarReader tar(gunzip);
  step(steps::kIteratingTar);
  std::vector<MemberFile> members;
  for (;;) {
    step(steps::kUntarNext);
    TRY_ASSIGN_LOG(auto header, kUntarFailed, tar.next());
    if (!header) break;
    step(steps::kCheckingHeader);
    if (!isRegularFile(*header)) continue;

    step(steps::kOpeningMember);
    TRY_ASSIGN_LOG(std::string stem, kCreateTempFailed, memberFileStem(header->name));
    TRY_LOG(kCreateTempFailed, checkRoom(contentsDir, *header));
    TRY_ASSIGN_LOG(TempFile member, kCreateTempFailed, TempFile::create(contentsDir, stem));
    member.release();  // the contents directory's removal takes it

    step(steps::kCopyingMember);
    FileWriter memberWriter(member.file());
    TRY_LOG(kCopyMemberFailed, copyStream(tar, memberWriter));
    step(steps::kClosingMember);
    TRY_LOG(kCloseMemberFailed, member.file().close());

    std::string name = splitPath(member.path()).base;
    spdlog::debug(steps::kAddingMember, name);
    members.push_back({std::move(name), header->size});
  }
  TRY_LOG(kReadGzipFailed, drainGzip(gunzip));
  return members;
}

// Decrypts each member with the decrypter its content calls for. Each
// member's progress is its share of the first half of the re-packing pass.
Error decryptMembers(Disk& disk, const std::vector<MemberFile>& members, const std::string& contentsDir,
                     const std::string& password, int64_t passTotal) {
  step(steps::kEndOfTar);
  step(steps::kGoingOverMembers);
  int64_t offset = 0;
  for (const auto& member : members) {
    TRY(checkCancelled());
    std::string memberPath = joinPath(contentsDir, member.name);
    std::string decryptedPath = joinPath(contentsDir, "decrypted_" + member.name);
    ProgressRange range(offset, member.size, passTotal);
    offset += member.size;
    step(steps::kCheckingMime);
    auto type = checkMime(memberPath);
    // A member that could not be read ends the call with that cause (the
    // check has logged it); an empty one goes on to the salted decrypter,
    // which reports it.
    if (!type && !type.error().is(ErrorKind::kEndOfInput)) return std::move(type).error();
    if (type && *type == "application/octet-stream") {
      step(steps::kRunningUploader);
      TRY(bfwDecryptOn(disk, memberPath, decryptedPath, password, Durability::kScratch));
    } else {
      step(steps::kRunningSalted);
      TRY(bfDecryptOn(disk, memberPath, decryptedPath, password, Durability::kScratch));
    }
    spdlog::debug(steps::kDeletingMember, memberPath);
    (void)fs::remove(memberPath);
  }
  return {};
}

// Packs the decrypted members, in list order, into `repack`.
Error packMembers(const std::vector<MemberFile>& members, const std::string& contentsDir, File& repack) {
  FileWriter repackWriter(repack);
  TarWriter tar(repackWriter);
  for (const auto& member : members) {
    step(steps::kReadingDecrypted);
    TRY_ASSIGN_LOG(File decrypted, kReadMemberFailed,
                   File::openRead(joinPath(contentsDir, "decrypted_" + member.name)));
    TRY_ASSIGN_LOG(int64_t size, kReadMemberFailed, decrypted.size());

    step(steps::kWritingHeader);
    TRY_LOG(kWriteHeaderFailed, tar.writeHeader(repackedName(member.name), size));
    step(steps::kWritingContents);
    FileReader file(decrypted);
    JobReader contents(file);
    TRY_LOG(kWriteMemberFailed, copyStream(contents, tar));
  }
  step(steps::kClosingTarWriter);
  TRY_LOG(kCloseTarFailed, tar.close());
  return {};
}

// Compresses the re-packed tar into `output` and puts it in place: the gzip
// header names the output file in ISO 8859-1 and carries the tool's
// comment. Deflate runs in blocks on the shared workers.
Error compressInto(OutputFile& output, const std::string& repackPath, const std::string& outFile) {
  step(steps::kReadingRepack);
  TRY_ASSIGN_LOG(File repack, kReadRepackFailed, File::openRead(repackPath));
  TRY_ASSIGN_LOG(int64_t repackSize, kReadRepackFailed, repack.size());

  step(steps::kAddingHeaders);
  GzipOptions options;
  options.name = splitPath(outFile).base;
  options.comment = std::string(kGzipComment);
  options.mtime = static_cast<uint32_t>(std::time(nullptr));
  TRY_ASSIGN_LOG(auto gzip, kGzipWriteFailed, ParallelGzipWriter::open(output, options));

  step(steps::kGzipping);
  std::vector<std::byte> buffer(256 * 1024);
  int64_t done = 0;
  for (;;) {
    TRY(checkCancelled());
    TRY_ASSIGN_LOG(size_t n, kReadRepackFailed, repack.read(buffer));
    if (n == 0) break;
    TRY_LOG(kGzipWriteFailed, gzip->write({buffer.data(), n}));
    done += static_cast<int64_t>(n);
    reportProgress(done, repackSize);
  }
  step(steps::kClosingGzip);
  TRY_LOG(kGzipCloseFailed, gzip->close());
  TRY(checkCancelled());
  TRY_LOG(kSaveOutputFailed, output.commit());
  return {};
}

// Writes the output from the re-packed tar.
Error writeOutput(Disk& disk, const std::string& repackPath, const std::string& outFile, Durability durability) {
  step(steps::kCreatingOutput);
  TRY_ASSIGN_LOG(auto output, kOpenOutputFailed, disk.createOutput(outFile, durability));
  Error err = compressInto(*output, repackPath, outFile);
  step(steps::kClosingOutput);
  output->discard();  // closes and removes it, unless it was put in place
  return err;
}

}  // namespace

Error oldAppDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password,
                    Durability durability) {
  return oldAppDecryptOn(realDisk(), inFile, outFile, password, durability);
}

Error oldAppDecryptOn(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                      Durability durability) {
  step(steps::kCheckingGzip);
  TRY_ASSIGN_LOG(bool isGzip, kCantDetermineType, isFileTypeGzip(inFile));
  // What is not gzip is refused here, with the cause the gzip reader gives
  // such a stream; the check has logged what the file is instead.
  if (!isGzip) return Error::make(kGzipInvalidHeader);
  std::string inputBase = splitPath(inFile).base;

  step(steps::kOpeningInput);
  TRY_ASSIGN_LOG(auto input, kCannotOpenWrapper, disk.openInput(inFile));
  Defer closeInput([&] {
    step(steps::kClosingInput);
    (void)input->close();
  });
  auto inputSize = input->size();
  step(steps::kReadingInput);
  JobReader inputReader(*input, inputSize ? *inputSize : 0);
  TRY_ASSIGN_LOG(auto gunzip, kReadGzipFailed, GzipReader::open(inputReader));

  step(steps::kCreatingContentsDir);
  TRY_ASSIGN_LOG(TempDir contents, kCreateTempFailed, TempDir::create("", inputBase + ".contents"));
  Defer removeContents([&] {
    step(steps::kDeletingContentsDir);
    contents.remove();
  });
  const std::string& contentsDir = contents.path();

  TRY_ASSIGN(auto members, unpackMembers(*gunzip, contentsDir));
  // The re-packing pass: decrypting the members, then compressing the
  // re-packed tar, each weighing the members' size.
  int64_t membersSize = 0;
  for (const auto& member : members) membersSize += member.size;
  const int64_t passTotal = 2 * membersSize;
  TRY(decryptMembers(disk, members, contentsDir, password, passTotal));

  step(steps::kMakingRepack);
  TRY_ASSIGN_LOG(TempFile repack, kCreateTempFailed, TempFile::create("", inputBase + ".tar"));
  Defer removeRepack([&] {
    step(steps::kClosingRepack);
    (void)repack.file().close();
    step(steps::kDeletingRepack);
    repack.remove();
  });
  TRY(packMembers(members, contentsDir, repack.file()));
  std::optional<ProgressRange> compressing;
  if (membersSize > 0) compressing.emplace(membersSize, membersSize, passTotal);
  return writeOutput(disk, repack.path(), outFile, durability);
}

}  // namespace orvane
