#include "convert/driver.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "convert/account_check.h"
#include "convert/accounts.h"
#include "convert/room.h"
#include "convert/run_log.h"
#include "convert/screen.h"
#include "convert/staged/staged_file.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_dir.h"
#include "platform/dos/dos_file.h"
#include "records/uirec_convert.h"

namespace {

constexpr size_t PATH_TEXT = 64;

// Marks a move into place as decided: every work file is complete.
constexpr char MARKER_NAME[] = "KV2ZV~.MOV";
// One run at a time in a Zelvanter directory.
constexpr char LOCK_NAME[] = "KV2ZV~.LCK";
// The files of the Zelvanter installation that a run replaces.
constexpr const char* const ZV_FILES[] = {"ZVUIFIL.DAT", "ZVACTFIL.IXP", "ZVACTFIL.IX1", "ZVACTFIL.DAT",
                                          LOG_NAME};
constexpr int N_ZV_FILES = sizeof ZV_FILES / sizeof ZV_FILES[0];

Conversion the_run;  // large: static

// Directory text, then the file name; false if it does not fit.
bool join(const char* dir, const char* name, char* path) {
  const size_t d = std::strlen(dir), n = std::strlen(name);
  if (d + n >= PATH_TEXT) return false;
  std::memcpy(path, dir, d);
  std::memcpy(path + d, name, n + 1);
  return true;
}

// Asks for one directory until `file` (or `or_file`, when not null) is found
// in it. Returns false when the user ends (an empty answer, or Esc at
// not_found_page).
bool ask_directory(Page prompt, char* dir, const char* file, const char* or_file = nullptr) {
  dir[0] = '\0';
  for (;;) {
    show_page(prompt);
    if (!read_answer(dir)) return false;
    const bool cut = last_answer_cut();
    std::strcat(dir, "\\");
    if (file_exists(dir, file) || (or_file != nullptr && file_exists(dir, or_file))) return true;
    beep();
    show_page(not_found_page);
    char why[96];
    if (const char* line = answer_problem(dir, cut, why, sizeof why)) show_note(line);
    if (!ask_continue()) return false;
  }
}

// The line under an error line that says which file and why.
void tell_why(const char* what) {
  if (what[0] != '\0') show_note(what);
}

void tell_file_why(const char* path) {
  char line[160];
  const char* why = dos_error_text();
  std::snprintf(line, sizeof line, "%s: %s", path, why[0] != '\0' ? why : "refused");
  tell_why(line);
}

// Takes the Zelvanter directory for this run until it ends. False after the
// error line when another run holds it or it cannot be taken.
bool lock_zv_directory(const Conversion& c) {
  char path[PATH_TEXT];
  const DosLock got = join(c.zv_dir, LOCK_NAME, path) ? dos_lock(path) : DosLock::failed;
  if (got == DosLock::locked) return true;
  if (got == DosLock::busy) {
    show_error("another conversion is using the ZV files");
    tell_why("Let it finish, then start KV2ZV again.");
  } else {
    show_error("can't lock the ZV files");
    tell_file_why(path);
  }
  return false;
}

// Finishes or undoes the move into place of an interrupted run.
bool clear_interrupted_run(const Conversion& c) {
  char finals[N_ZV_FILES][PATH_TEXT];
  const char* paths[N_ZV_FILES];
  char marker[PATH_TEXT];
  if (!join(c.zv_dir, MARKER_NAME, marker)) return false;
  for (int i = 0; i < N_ZV_FILES; ++i) {
    if (!join(c.zv_dir, ZV_FILES[i], finals[i])) return false;
    paths[i] = finals[i];
  }
  return staged_recover(marker, paths, N_ZV_FILES);
}

// The user-information record must reach at least to the end of ui_head:
// the conversion numbers and copies every later area, and zeros there are
// what kvins makes of a short record too.
constexpr int32_t UIREC_LEAST = static_cast<int32_t>(uirec::HEAD + uirec::HEAD_LEN);

}  // namespace

bool file_exists(const char* dir, const char* name) {
  char path[PATH_TEXT];
  if (!join(dir, name, path)) return false;
  const int16_t h = dos_open(path, DosAccess::read);
  if (h < 0) return false;
  dos_close(h);
  return true;
}

const char* answer_problem(const char* dir, bool cut, char* out, size_t cap) {
  const char letter = dir[0];
  const bool has_drive = letter != '\0' && dir[1] == ':' &&
                         ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
  if (has_drive && !dos_drive_mapped(letter)) {
    const char up = static_cast<char>(letter >= 'a' ? letter - 'a' + 'A' : letter);
    std::snprintf(out, cap, "drive %c: is not mapped to a directory (KV_DRIVE_%c)", up, up);
    return out;
  }
  if (cut) {
    std::snprintf(out, cap, "the answer is longer than %u characters; map a drive to it with KV_DRIVE_A",
                  static_cast<unsigned>(ANSWER_MAX));
    return out;
  }
  if (!dos_is_directory(dir)) {
    // The text as typed, without the separator the prompt added.
    const size_t len = std::strlen(dir);
    const int shown = static_cast<int>(len > 1 && dir[len - 1] == '\\' ? len - 1 : len);
    std::snprintf(out, cap, "there is no directory %.*s", shown, dir);
    return out;
  }
  return nullptr;
}

bool ask_directories(Conversion& c) {
  show_page(intro_page);
  if (!ask_continue()) return false;
  show_page(remove_disk_page);
  if (!ask_continue()) return false;
  if (!ask_directory(kv_dir_page, c.kv_dir, "KVUIFIL.DAT")) return false;
  // A move cut short may have left ZVUIFIL.DAT under its backup name: the
  // marker then shows the directory, and the run puts it back.
  return ask_directory(zv_dir_page, c.zv_dir, "ZVUIFIL.DAT", MARKER_NAME);
}

bool open_files(Conversion& c) {
  init_accounts(c);  // the account stage begins before any file is touched
  // Nothing of the Zelvanter directory is touched before the lock is held.
  if (!lock_zv_directory(c)) return false;
  if (!clear_interrupted_run(c)) {
    show_error("can't finish the files of an interrupted run");
    tell_why(staged_problem());
    return false;
  }

  char path[PATH_TEXT];
  const int16_t kv = join(c.kv_dir, "KVUIFIL.DAT", path) ? dos_open(path, DosAccess::read) : -1;
  if (kv < 0) {
    show_error("can't open KV UIFILE");
    char why[160];
    std::snprintf(why, sizeof why, "KVUIFIL.DAT: %s", dos_error_text());
    show_note(why);
    return false;
  }
  std::memset(c.uirec, 0, sizeof c.uirec);
  // Read to the end of the record or of the file: a read that brings less
  // is not yet the end.
  c.uirec_got = 0;
  while (c.uirec_got < static_cast<int32_t>(uirec::SIZE)) {
    const int32_t r = dos_read_at(kv, c.uirec + c.uirec_got, static_cast<uint16_t>(uirec::SIZE - c.uirec_got),
                                  static_cast<uint32_t>(c.uirec_got));
    if (r < 0) c.uirec_got = -1;
    if (r <= 0) break;
    c.uirec_got += r;
  }
  dos_close(kv);
  if (c.uirec_got < 0) {
    show_error("can't read KV UIFILE");
    return false;
  }
  if (c.uirec_got < UIREC_LEAST) {
    char line[80];
    std::snprintf(line, sizeof line, "KV UIFILE is too short: %ld bytes do not hold ui_head (%ld)",
                  static_cast<long>(c.uirec_got), static_cast<long>(UIREC_LEAST));
    show_error(line);
    return false;
  }

  // Every former file the move is to replace must prove replaceable before
  // anything is written, so that a refusal changes nothing.
  char log_path[PATH_TEXT];
  if (!join(c.zv_dir, "ZVUIFIL.DAT", path) || !staged_replaceable(path)) {
    show_error("can't create ZV UIFILE");
    tell_file_why(path);
    return false;
  }
  char refused[PATH_TEXT];
  if (!account_files_replaceable(c, refused, sizeof refused)) {
    show_error("can't creat new ZV ACTFILE");
    show_error("can't open ZV ACTFILE");
    tell_file_why(refused);
    return false;
  }
  if (!join(c.zv_dir, LOG_NAME, log_path) || !staged_replaceable(log_path)) {
    show_error("can't create KV2ZV.LOG");
    tell_file_why(log_path);
    return false;
  }

  c.zv_uifile = staged_create(path);
  if (c.zv_uifile < 0) {
    show_error("can't create ZV UIFILE");
    return false;
  }
  if (!log_open(c)) return false;

  return open_accounts(c);  // its files open once every other file is prepared
}

Start confirm_start(Conversion& c) {
  show_page(ready_page);
  if (c.uirec_got < static_cast<int32_t>(uirec::SIZE)) {
    char line[80];
    std::snprintf(line, sizeof line, "KV UIFILE has only %ld bytes; the rest is taken as zeros",
                  static_cast<long>(c.uirec_got));
    show_note(line);
  }
  if (!ask_continue()) {
    close_accounts(c);  // the account stage ends unconverted
    return Start::ended;
  }
  // Told before anything is converted: at the end of the marks it would be
  // a whole run too late.
  if (!room_for_new_files(c)) {
    close_accounts(c);
    return Start::failed;
  }
  show_page(wait_page);
  con_flush();  // the page stands while the conversion runs, however long
  return Start::go_on;
}

bool write_user_info(Conversion& c) {
  const int32_t put = dos_write_at(staged_handle(c.zv_uifile), c.zv_uirec, zv_uirec::SIZE, 0);
  if (put > 0) staged_note_written(c.zv_uifile, 0, c.zv_uirec, static_cast<uint32_t>(put));
  c.zv_uifile = -1;
  const bool ok = put == static_cast<int32_t>(zv_uirec::SIZE);
  if (!ok) show_error(disk_was_full(c) ? "no room left for ZV UIFILE" : "can't write ZV UIFILE");
  return ok;
}

bool finish_conversion(Conversion& c) {
  const bool named = convert_accounts(c) && name_account_file(c);
  if (!named) {
    close_accounts(c);
    return false;
  }
  if (!finish_accounts(c)) return false;
  // The account files are written: the disk takes their bytes while the
  // check reads them back.
  staged_start_writing();
  if (!new_accounts_sound(c)) return false;
  char marker[PATH_TEXT];
  const bool done = join(c.zv_dir, MARKER_NAME, marker) && writes_whole(c) && staged_commit_all(marker);
  if (done) {
    tell_summary(c);
  } else {
    show_error(disk_was_full(c) ? "no room left for ZV ACTFILE" : "can't put the new ZV files in place");
    tell_why(staged_problem());
    if (staged_decided()) tell_why("The next run of KV2ZV finishes or undoes the move.");
  }
  // A signal that came during the move ends the run now, once it is told.
  con_hold_signals(false);
  return done;
}

int run_conversion() {
  Conversion& c = the_run;
  conversion_init(c);
  con_init();
  int status = EXIT_ENDED;  // the user ended at a page
  if (ask_directories(c)) {
    // As early as the run knows where it works: a thread just started may
    // wait a while for the processor, and the move should find them ready.
    staged_expect_commit(N_ZV_FILES);
    status = EXIT_FAILED;
    const Start start = open_files(c) ? confirm_start(c) : Start::failed;
    if (start == Start::ended) {
      status = EXIT_ENDED;
    } else if (start == Start::go_on) {
      staged_drop_former();
      convert_user_info(c.uirec, c.zv_uirec);
      if (!write_user_info(c))
        close_accounts(c);
      else if (finish_conversion(c))
        status = EXIT_DONE;
    }
  }
  staged_discard_all();  // whatever was not put in place leaves the former files alone
  // Nothing is left half-done behind the run however it ended: a run that
  // failed before the move may find the helper still starting the move's
  // threads or flushing a work file now discarded.
  dos_quiet_background();
  dos_unlock();
  con_restore();
  return status;
}
