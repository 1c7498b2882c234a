#include "kestrix/feed.h"

#include "fidonet/address.h"

namespace kestrix {

bool Eligible(char flavour, const FeedRecord& feed) {
  switch (flavour) {
    case 'N':
      return true;
    case 'C':
      return feed.Send_Crash;
    case 'I':
      return feed.Send_IMM;
    default:
      return false;
  }
}

bool HasOutbound(const FeedRecord& feed) {
  return !feed.FTPOutPath.empty();
}

std::string FeedAddress(const FeedRecord& feed) {
  return AddressText(feed.FTPZone, feed.FTPNet, feed.FTPNode, feed.FTPPoint);
}

bool PlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Besides the path separators, DOS keeps these for wildcards, devices and
  // its command line; "*.*" or "NL?.ZIP" names no one file.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\"*+,/:;<=>?[\\]|").find(c) != std::string_view::npos)
      return false;
  return true;
}

}  // namespace kestrix
