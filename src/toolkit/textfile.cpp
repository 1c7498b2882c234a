/*
 * Reads through one buffer: Peek refills it when it is used up, Get steps over the byte Peek
 * shows, and ReadLine gathers bytes into lines. An empty read or a 0x1A sets end_, which stays
 * set.
 */
#include "toolkit/textfile.h"

#include "host/io_error.h"
#include "toolkit/strings.h"

namespace kestrix {

int TextReader::Open() {
  return fs_.Open(path_, host::OpenMode::Read, &file_.handle);
}

int TextReader::Peek() {
  if (end_) return -1;
  if (pos_ == len_) {
    std::size_t got = 0;
    host::Check(fs_.Read(file_.handle, buffer_.data(), buffer_.size(), &got), "read", path_);
    pos_ = 0;
    len_ = got;
    if (got == 0) {
      end_ = true;
      return -1;
    }
  }
  // Unsigned, so that byte 0xFF comes back as 255 and not as the end value -1.
  unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  if (c == 0x1A) {
    end_ = true;
    return -1;
  }
  return c;
}

int TextReader::Get() {
  int c = Peek();
  if (c >= 0) ++pos_;
  return c;
}

bool TextReader::ReadLine(std::string* line, std::string* raw) {
  line->clear();
  if (raw) raw->clear();
  int c = Get();
  if (c < 0) return false;
  while (c >= 0 && c != '\r' && c != '\n') {
    if (line->size() < MAXTEXT) line->push_back(static_cast<char>(c));
    if (raw) raw->push_back(static_cast<char>(c));
    c = Get();
  }
  if (c >= 0 && raw) raw->push_back(static_cast<char>(c));
  // Peek may refill the buffer here, so a CR LF split between two reads still ends one line.
  if (c == '\r' && Peek() == '\n') {
    Get();
    if (raw) raw->push_back('\n');
  }
  return true;
}

void TextReader::Close() {
  host::Check(file_.Close(), "close", path_);
}

}  // namespace kestrix
