// The book's save: book.json written whole after every change, and a change undone in memory
// when its save failed, so the answer, the state, the plan and the file agree.

#include "windows/core/core.h"

namespace windows::core {

base::Result<> Core::save() {
  bookMayChange();
  if (stopped_) return base::Fail("the core stopped");
  // Until book.json is read again, or the user starts again, nothing may take its place.
  if (bookLost()) {
    unsaved_ = true;
    return base::Fail("book.json cannot be read");
  }
  if (!keepDamagedBook()) {
    unsaved_ = true;
    return base::Fail("the damaged book.json is not kept aside yet");
  }
  std::string text = book_.JSON();
  // The file a save replaces becomes the kept copy only while it holds a book that reads: a
  // damaged one never takes the place of the copy.
  auto written = bookFileGood_ ? h_.WriteKeeping(BookFile, text, KeptBookFile) : h_.Write(BookFile, text, Sealed::No);
  if (!written) {
    unsaved_ = true;
    // The answer only says Not saved; the write's own error is recorded for whoever looks into it.
    (void)trouble(Trouble::Save, written.error());
    return std::unexpected(written.error());
  }
  untroubled(Trouble::Save);
  bookFileGood_ = true;
  kept_ = std::move(text);
  unsaved_ = false;
  return {};
}

bool Core::changed() {
  bool kept = save().has_value();
  bringInLine();
  return kept;
}

bool Core::commit() {
  bool kept = save().has_value();
  if (!kept) undo();
  bringInLine();
  return kept;
}

// Back to the book that book.json holds. Block everything stays on when it was on: a PC shut
// off the network in a hurry stays shut, saved or not.
void Core::undo() {
  bookMayChange();
  auto kept = rampart::ParseBook(kept_);
  if (!kept) return;
  bool blocked = book_.blockAll;
  book_ = std::move(*kept);
  book_.systemVolume = systemVolume();
  book_.blockAll = book_.blockAll || blocked;
}

}  // namespace windows::core
