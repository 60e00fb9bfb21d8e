// Where the book in use comes from: book.json as read, the starting book when the file is
// missing, or, while the file cannot be read, its copy kept at the last save (the user's own
// rules, at most one change behind) or, when no copy reads either, a stand-in that lets nothing
// new through. Neither is ever saved over book.json: the file stays as it is until it can be
// read again (the tick tries every 30 seconds) or the user starts again by switching the VPN.
// The bytes of a damaged file are kept aside at once.

#include "base/text.h"
#include "windows/core/core.h"
#include "windows/core/notices.h"
#include "windows/core/windows_own.h"
#include "windows/rampart/program_id.h"

namespace windows::core {

namespace {
constexpr base::Duration BookRetry = base::seconds(30);
}  // namespace

std::string DamagedBookKept(std::string_view file) {
  return "A copy of the damaged book.json was kept as " + std::string(file) + " in Corvane's data folder.";
}

std::string Core::notKept() const { return std::string(bookLost() ? BookNotSaved : NotKept); }

Core::BookRead Core::readBook() {
  auto text = h_.Read(BookFile, Sealed::No);
  if (!text) {
    if (text.error().IsNotFound()) return BookRead::Missing;
    loseBook(BookLoss::Unreadable, text.error());
    return BookRead::Lost;
  }
  auto book = rampart::ParseBook(*text);
  if (!book) {
    damaged_ = std::move(*text);
    loseBook(BookLoss::Damaged, book.error());
    (void)keepDamagedBook();
    return BookRead::Lost;
  }
  takeBook(std::move(*book), std::move(*text));
  bookFileGood_ = true;
  return BookRead::Taken;
}

std::optional<std::pair<rampart::Book, std::string>> Core::readCopy() {
  auto text = h_.Read(KeptBookFile, Sealed::No);
  if (!text) return std::nullopt;
  auto book = rampart::ParseBook(*text);
  if (!book) return std::nullopt;
  return std::pair{std::move(*book), std::move(*text)};
}

void Core::loadBook() {
  bookTry_ = now();
  if (readBook() != BookRead::Missing) return;
  // A save cut off between its two renames leaves the book in its copy alone.
  if (auto copy = readCopy()) {
    takeBook(std::move(copy->first), std::move(copy->second));
    (void)save();
    return;
  }
  startBook();
}

rampart::Book Core::standIn() const {
  rampart::Book b = rampart::NewBook();
  b.systemVolume = systemVolume();
  (void)b.Add(WindowsOwnID, "system", "system", "system");
  return b;
}

// The starting book: every running program with an ID in its likely group, plus Windows
// itself, and 24 hours of learning so the internet keeps working while Corvane meets the PC.
rampart::Book Core::startingBook() {
  rampart::Book b = standIn();
  if (h_.Running) {
    for (const std::string& running : h_.Running()) {
      std::string path = base::AsciiLower(running);
      rampart::ProgramName p = rampart::IDFor(path);
      if (p.id.empty()) continue;
      // A guessed group is always one of the book's groups, so the book takes the program.
      (void)b.Add(p.id, p.name, path, rampart::GroupGuess(path, b.systemVolume));
    }
  }
  b.learnUntil = now() + base::hours(24);
  b.learned = base::List<std::string>{};
  b.welcome = true;
  return b;
}

void Core::startBook() {
  bookMayChange();
  book_ = startingBook();
  // A standing kill switch is laid only while the VPN is on: a book that went missing under
  // one starts with the VPN on, so the switch stays.
  if (h_.Wall->Standing()) book_.vpnOn = true;
  notify("Corvane is on. Your internet works as before while it gets to know this PC, until " +
         untilWords(now(), book_.learnUntil) + ".");
  // Unsaved, it is still the book a change that cannot be saved goes back to.
  if (!save()) kept_ = book_.JSON();
}

void Core::takeBook(rampart::Book book, std::string text) {
  bookMayChange();
  book_ = std::move(book);
  book_.systemVolume = systemVolume();
  kept_ = std::move(text);
}

void Core::loseBook(BookLoss why, const base::Error& error) {
  bookMayChange();
  bool first = !bookLost();
  bookLoss_ = why;
  bookFileGood_ = false;
  if (first) {
    auto copy = readCopy();
    onCopy_ = copy.has_value();
    if (copy) {
      book_ = std::move(copy->first);
      book_.systemVolume = systemVolume();
    } else {
      book_ = standIn();
    }
    // The file may say the VPN is on; a standing kill switch says it was. The book in use keeps
    // it on, so the switch stays laid and the tunnel comes up.
    standingKept_ = h_.Wall->Standing();
    if (standingKept_) book_.vpnOn = true;
    kept_ = book_.JSON();
  }
  std::string note = lostNote(error);
  if (note == bookNote_) return;
  bookNote_ = std::move(note);
  notify(bookNote_);
}

std::string Core::lostNote(const base::Error& error) const {
  // Not handed to the Fault hook: last-error.txt tells of runs that failed, and this one runs on.
  std::string why = bookLoss_ == BookLoss::Damaged ? std::string(BookDamaged) : TroubleSentence(Trouble::Book, error);
  std::string note = why + " " + std::string(onCopy_ ? BookCopyInUse : BookLeftAlone);
  if (standingKept_) note += " " + std::string(BookKillKept);
  return note + " " + std::string(standingKept_ ? BookChooseOff : BookChooseEither);
}

void Core::retryBook(base::Time now) {
  if (!bookLost() || now - bookTry_ < BookRetry) return;
  bookTry_ = now;
  BookRead read = readBook();
  if (read == BookRead::Lost) return;
  bool blocked = blockedMeanwhile_;
  if (read == BookRead::Missing) {
    // Only a missing file starts a new book: the copy in use is that book from now on, else the
    // starting rules.
    if (onCopy_) {
      endLoss();
      bookNote_ = std::string(BookCopyTaken);
      notify(bookNote_);
    } else {
      chooseStartingBook();
    }
  } else {
    endLoss();
    unsaved_ = false;
    damaged_.reset();
    bookNote_.clear();
    // Switched on meanwhile and answered as holding: it holds in the book read back too.
    if (blocked) book_.blockAll = true;
    notify(std::string(BookBack) + (blocked ? " " + std::string(BookBackBlocked) : std::string()));
  }
  if (read == BookRead::Missing || blocked) (void)save();
  bringInLine();
}

void Core::endLoss() {
  bookLoss_ = BookLoss::None;
  standingKept_ = false;
  onCopy_ = false;
  blockedMeanwhile_ = false;
}

// The user's choice while book.json cannot be read: the starting rules, saved from now on, with
// the VPN as chosen and Block everything as it is.
void Core::chooseStartingBook() {
  rampart::Book fresh = startingBook();
  fresh.welcome = false;
  fresh.vpnOn = book_.vpnOn;
  fresh.blockAll = book_.blockAll;
  book_ = std::move(fresh);
  endLoss();
  bookNote_ = std::string(rampart::UnreadableBookNote);
  notify(bookNote_);
}

// A damaged book's bytes go aside before anything may write a new one, so nothing the user
// had is lost; while that fails, nothing replaces it. The first damage keeps its copy, so a
// second one (the same failing disk, another power cut) cannot take the only one.
bool Core::keepDamagedBook() {
  if (!damaged_) return true;
  std::string_view file = DamagedBookFile;
  if (auto first = h_.Read(DamagedBookFile, Sealed::No); first || !first.error().IsNotFound()) {
    if (first && *first == *damaged_) {
      damaged_.reset();
      return true;
    }
    file = LatestDamagedBookFile;
    if (auto latest = h_.Read(file, Sealed::No); latest && *latest == *damaged_) {
      damaged_.reset();
      return true;
    }
  }
  if (!h_.Write(file, *damaged_, Sealed::No)) return false;
  damaged_.reset();
  notify(DamagedBookKept(file));
  return true;
}

}  // namespace windows::core
