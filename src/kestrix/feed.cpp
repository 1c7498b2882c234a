#include "kestrix/feed.h"

#include "fidonet/address.h"
#include "kestrix/inbounds.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"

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

namespace {

// A directory as a key, to tell whether two configured paths are one.
std::string DirKey(std::string_view path) {
  std::string key = Upper(path.substr(0, path.size() >= 2 && path[1] == ':' ? 2 : 0));
  for (const std::string& n : PathNames(path)) key += "\\" + n;
  return key;
}

}  // namespace

bool SameDirectory(std::string_view a, std::string_view b) { return DirKey(a) == DirKey(b); }

bool HasOwnInbound(const Run& run, const FeedRecord& feed) {
  return !feed.FTPInPath.empty() &&
         !OneDirectory(feed.FTPInPath, feed.FTPInHeld, run.FTPInPath, run.FTPInHeld);
}

}  // namespace kestrix
