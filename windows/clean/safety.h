#pragma once

// The path-safety and age rules that every walk and file operation of the cleaner uses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "platform/files.h"
#include "windows/clean/plan.h"

namespace windows::clean {

// Whether information read without following links shows a plain folder or regular file:
// links, reparse points, devices, pipes, sockets and irregular files are refused.
bool PlainInfo(const platform::FileInfo& info);
// The path's own information when it is plain; nothing when it is not or cannot be read.
std::optional<platform::FileInfo> Plain(const platform::Files& disk, std::string_view path);
// Every folder above the path, up to but not including its volume root, is a plain folder.
bool PlainParents(const platform::Files& disk, std::string_view path);
// The paths matching a pattern whose parents are plain, in ascending byte order. "*" stands
// for any run of characters inside one element and matches without regard to case.
std::vector<std::string> Expand(const platform::Files& disk, std::string_view pattern);

// The file's last use: the later of its creation and last access (the change time when the
// file system gives neither).
base::Time LastUse(const platform::FileInfo& info);
// Neither changed nor used for the span.
bool Unused(base::Time changed, base::Time lastUse, base::Time now, base::Duration span);
// The location's age rules hold for the file.
bool Old(const Root& root, const platform::FileInfo& info, base::Time now);
// An online-only cloud file, which is never read.
bool OnlineOnly(const platform::FileInfo& info);

// A path one element below a clean folder, without cleaning again.
std::string Child(std::string_view folder, std::string_view name);

}  // namespace windows::clean
