#include "fidonet/message.h"

#include "host/io_error.h"

namespace kestrix {

std::string MsgRecord::Text(MsgField f) const {
  std::string s;
  for (std::size_t i = f.offset; i < f.offset + f.width && raw[i] != 0; ++i)
    s += static_cast<char>(raw[i]);
  return s;
}

HeaderStatus ReadHeader(host::FileSystem& fs, const std::string& path, MsgRecord* header) {
  host::ScopedFile file(fs);
  int err = fs.Open(path, host::OpenMode::ReadWrite, &file.handle);
  if (err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND)
    return HeaderStatus::Missing;
  if (err != host::DOS_OK) return HeaderStatus::CannotOpen;
  std::size_t got = 0;
  MsgRecord read;
  host::Check(fs.Read(file.handle, read.raw.data(), read.raw.size(), &got), "read", path);
  host::Check(file.Close(), "close", path);
  if (got < MSGHEADER_SIZE) return HeaderStatus::TooShort;
  *header = read;
  return HeaderStatus::Ok;
}

void WriteHeader(host::FileSystem& fs, const std::string& path, const MsgRecord& header,
                 bool sync) {
  host::ScopedFile file(fs);
  host::Check(fs.Open(path, host::OpenMode::ReadWrite, &file.handle), "open", path);
  host::Check(fs.Seek(file.handle, 0), "seek", path);
  std::size_t put = 0;
  host::Check(fs.Write(file.handle, header.raw.data(), header.raw.size(), &put), "write", path);
  // Over bytes that are already there a write cannot run short; if it does,
  // something is badly wrong with the disk.
  if (put < header.raw.size()) throw host::IoError{host::DOS_DISK_WRITE_ERROR, "write " + path};
  // On disk before the run goes on: a sent bit lost to a power cut would
  // have D'Bridge send the message a second time.
  if (sync) host::Check(fs.Sync(file.handle), "sync", path);
  host::Check(file.Close(), "close", path);
}

void KillMessage(host::FileSystem& fs, const std::string& path) {
  host::Check(fs.Delete(path), "delete", path);
}

}  // namespace kestrix
