/*
 * Two command verbs that show a PC's files by their Windows path. ls prints one line per entry of
 * a folder, and cat copies a file's bytes to the output. Each verb builds a PosixFiles over the
 * context's PC, and a failed open, listing or read goes through ctx.Fail, whose value the verb
 * returns. The table at the end pairs each verb's name, argument name and help text with its
 * handler.
 */
#include <ostream>

#include "platform/posix/files.h"
#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace {

std::string_view typeMark(platform::FileType t) {
  switch (t) {
    case platform::FileType::Folder: return "dir ";
    case platform::FileType::Link: return "link";
    case platform::FileType::Regular: return "file";
    // Folders get "dir " with a trailing space, so the kind column stays four wide like link and
    // file.
    default: return "other";
  }
}

// One line per entry: its kind, its size in bytes ("-" for a folder) and its name.
int listFolder(const Context& ctx, Args args) {
  platform::posix::PosixFiles files(*ctx.Pc());
  auto entries = files.List(args[0], platform::Detail::Basic);
  if (!entries) return ctx.Fail(entries.error());
  for (const auto& e : *entries) {
    bool folder = e.info.type == platform::FileType::Folder;
    ctx.Out() << typeMark(e.info.type) << " " << (folder ? "-" : std::to_string(e.info.size)) << " " << e.name << "\n";
  }
  return 0;
}

// The file's bytes, unchanged.
int readFile(const Context& ctx, Args args) {
  platform::posix::PosixFiles files(*ctx.Pc());
  auto reader = files.Open(args[0]);
  if (!reader) return ctx.Fail(reader.error());
  // The file is read in blocks of up to 64 KiB until a read returns 0. A failed read stops at
  // once, after whatever was already written.
  char buf[65536];
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n) return ctx.Fail(n.error());
    if (*n == 0) break;
    ctx.Out().write(buf, static_cast<std::streamsize>(*n));
  }
  return 0;
}

constexpr Verb kVerbs[] = {
    {"ls", "WINPATH", "lists a folder of the PC by its Windows path (kind, size, name)", 1, 1, true, listFolder},
    {"cat", "WINPATH", "prints a file of the PC by its Windows path", 1, 1, true, readFile},
};

}  // namespace

std::span<const Verb> FileVerbs() { return kVerbs; }

}  // namespace windows::pc
