#include "fidonet/message.h"

#include "host/io_error.h"

namespace kestrix {

std::string MsgRecord::Text(MsgField f) const {
  std::string s;
  for (std::size_t i = f.offset; i < f.offset + f.width && raw[i] != 0; ++i)
    s += static_cast<char>(raw[i]);
  return s;
}

namespace {

// Opens the message for read and write and reads its header, and what the
// open file is (when asked); the file stays open in `file`.
HeaderStatus OpenHeader(host::FileSystem& fs, const std::string& path, host::ScopedFile& file,
                        MsgRecord* header, host::EntryInfo* info) {
  int err = fs.Open(path, host::OpenMode::ReadWrite, &file.handle);
  if (err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND)
    return HeaderStatus::Missing;
  if (err != host::DOS_OK) return HeaderStatus::CannotOpen;
  // What the file is as it was opened, before its header is read: a change
  // after that, even while it is read, no longer matches at the commit.
  if (info) host::Check(fs.Info(file.handle, info), "read", path);
  std::size_t got = 0;
  MsgRecord read;
  host::Check(fs.Read(file.handle, read.raw.data(), read.raw.size(), &got), "read", path);
  if (got < MSGHEADER_SIZE) return HeaderStatus::TooShort;
  *header = read;
  return HeaderStatus::Ok;
}

void PutHeader(host::FileSystem& fs, const std::string& path, host::FileHandle file,
               const MsgRecord& header) {
  host::Check(fs.Seek(file, 0), "seek", path);
  std::size_t put = 0;
  host::Check(fs.Write(file, header.raw.data(), header.raw.size(), &put), "write", path);
  // Over bytes that are already there a write cannot run short; if it does,
  // something is badly wrong with the disk.
  if (put < header.raw.size()) throw host::IoError{host::DOS_DISK_WRITE_ERROR, "write " + path};
}

}  // namespace

HeaderStatus ReadHeader(host::FileSystem& fs, const std::string& path, MsgRecord* header,
                        host::EntryInfo* info) {
  host::ScopedFile file(fs);
  HeaderStatus status = OpenHeader(fs, path, file, header, info);
  if (file.handle.IsOpen()) host::Check(file.Close(), "close", path);
  return status;
}

void WriteHeader(host::FileSystem& fs, const std::string& path, const MsgRecord& header) {
  host::ScopedFile file(fs);
  host::Check(fs.Open(path, host::OpenMode::ReadWrite, &file.handle), "open", path);
  PutHeader(fs, path, file.handle, header);
  // On disk before the run goes on: a sent bit lost to a power cut would
  // have D'Bridge send the message a second time.
  host::Check(fs.Sync(file.handle), "sync", path);
  host::Check(file.Close(), "close", path);
}

namespace {

// Through one open: reads the header and, if `still` says the message is
// still the one meant, does `act` with the file open. True when it did.
bool IfStill(host::FileSystem& fs, const std::string& path,
             const std::function<bool(const MsgRecord&, const host::EntryInfo&)>& still,
             const std::function<void(host::FileHandle, MsgRecord&)>& act) {
  host::ScopedFile file(fs);
  MsgRecord header;
  host::EntryInfo info;
  bool done = false;
  if (OpenHeader(fs, path, file, &header, &info) == HeaderStatus::Ok && still(header, info)) {
    act(file.handle, header);
    done = true;
  }
  if (file.handle.IsOpen()) host::Check(file.Close(), "close", path);
  return done;
}

}  // namespace

bool MarkSentIf(host::FileSystem& fs, const std::string& path,
                const std::function<bool(const MsgRecord&, const host::EntryInfo&)>& still) {
  return IfStill(fs, path, still, [&](host::FileHandle file, MsgRecord& header) {
    header.MarkSent();
    PutHeader(fs, path, file, header);
  });
}

bool KillIf(host::FileSystem& fs, const std::string& path,
            const std::function<bool(const MsgRecord&, const host::EntryInfo&)>& still) {
  return IfStill(fs, path, still, [&](host::FileHandle, MsgRecord&) {
    host::Check(fs.Delete(path), "delete", path);
  });
}

void KillMessage(host::FileSystem& fs, const std::string& path) {
  host::Check(fs.Delete(path), "delete", path);
}

}  // namespace kestrix
