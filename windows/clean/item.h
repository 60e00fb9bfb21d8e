#pragma once

// The cleaner's records as the page and the pipe see them.

#include <cstdint>
#include <string>
#include <tuple>

#include "base/json_fields.h"

namespace windows::clean {

// One clean kind with what a scan found or a run freed.
struct Item {
  std::string ID;
  std::string Name;
  std::string Note;
  std::string Group;  // "space", "privacy", "windows" or "advanced"
  std::string Cost;   // "free", "download" or "signin"
  std::string Care;   // empty (safe), "care" or "risky"
  bool Default = false;
  bool About = false;    // the size is approximate
  bool Unknown = false;  // the size is known only after the clean
  bool Long = false;     // the clean can take long
  bool Recycle = false;  // files go to the recycle bin
  int64_t Bytes = 0;
  int64_t Files = 0;
  int64_t Left = 0;  // files that could not be removed
  int64_t Rows = 0;  // cookie rows deleted

  // A template, so that only the sources that read or write it analyse the table.
  template <typename R = Item>
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &R::ID),
                      Field("name", &R::Name),
                      Field("note", &R::Note),
                      Field("group", &R::Group),
                      Field("cost", &R::Cost),
                      Field("care", &R::Care, Omit::Empty),
                      Field("default", &R::Default),
                      Field("about", &R::About, Omit::Empty),
                      Field("unknown", &R::Unknown, Omit::Empty),
                      Field("long", &R::Long, Omit::Empty),
                      Field("recycle", &R::Recycle, Omit::Empty),
                      Field("bytes", &R::Bytes),
                      Field("files", &R::Files),
                      Field("left", &R::Left),
                      Field("rows", &R::Rows, Omit::Empty)};
  }
};

// One file in a list.
struct FileRow {
  std::string Path;
  int64_t Bytes = 0;
  int64_t When = 0;   // last change, Unix seconds; 0 when not given
  bool Star = false;  // a starred photo

  bool operator==(const FileRow&) const = default;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("path", &FileRow::Path), Field("bytes", &FileRow::Bytes),
                      Field("when", &FileRow::When, Omit::Empty), Field("star", &FileRow::Star, Omit::Empty)};
  }
};

// The file list of one kind.
struct Files {
  std::string ID;
  base::List<FileRow> Rows{std::vector<FileRow>{}};  // never null
  int64_t More = 0;                                  // rows found beyond those shown
  std::string Words;                                 // a sentence that explains the list

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &Files::ID), Field("rows", &Files::Rows), Field("more", &Files::More),
                      Field("words", &Files::Words, Omit::Empty)};
  }
};

// A set of identical files, the one to keep first.
struct Group {
  int64_t Bytes = 0;  // the size of each one file
  base::List<FileRow> Rows;

  // The copies after the first that are not starred: those that could go.
  int64_t Extras() const;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("bytes", &Group::Bytes), Field("rows", &Group::Rows)};
  }
};

}  // namespace windows::clean
