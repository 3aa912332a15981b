#include "convert/driver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/accounts.h"
#include "convert/screen.h"
#include "convert/staged_file.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "records/uirec.h"
#include "records/uirec_convert.h"

namespace {

constexpr size_t PATH_TEXT = 64;

// Marks a move into place as decided: every work file is complete.
constexpr char MARKER_NAME[] = "KV2ZV~.MOV";
// The files of the Zelvanter installation that a run replaces.
constexpr const char* const ZV_FILES[] = {"ZVUIFIL.DAT", "ZVACTFIL.IXP", "ZVACTFIL.IX1", "ZVACTFIL.DAT"};
constexpr int N_ZV_FILES = sizeof ZV_FILES / sizeof ZV_FILES[0];

uint8_t uirec_buf[uirec::SIZE];
uint8_t zv_uirec_buf[zv_uirec::SIZE];
int zv_uifile = -1;  // the staged ZVUIFIL.DAT, from open_files to write_user_info

// Directory text, then the file name; false if it does not fit.
bool join(const char* dir, const char* name, char* path) {
  const size_t d = std::strlen(dir), n = std::strlen(name);
  if (d + n >= PATH_TEXT) return false;
  std::memcpy(path, dir, d);
  std::memcpy(path + d, name, n + 1);
  return true;
}

// Asks for one directory until `file` is found in it. Returns false when the
// user ends (an empty answer, or Esc at not_found_page).
bool ask_directory(Page prompt, char* dir, const char* file) {
  dir[0] = '\0';
  for (;;) {
    show_page(prompt);
    if (!read_answer(dir)) return false;
    std::strcat(dir, "\\");
    if (file_exists(dir, file)) return true;
    beep();
    show_page(not_found_page);
    if (!ask_continue()) return false;
  }
}

void end_program() {
  staged_discard_all();
  con_restore();
  std::exit(0);
}

// Finishes or undoes the move into place of an interrupted run.
bool clear_interrupted_run() {
  char finals[N_ZV_FILES][PATH_TEXT];
  const char* paths[N_ZV_FILES];
  char marker[PATH_TEXT];
  if (!join(zv_dir, MARKER_NAME, marker)) return false;
  for (int i = 0; i < N_ZV_FILES; ++i) {
    if (!join(zv_dir, ZV_FILES[i], finals[i])) return false;
    paths[i] = finals[i];
  }
  return staged_recover(marker, paths, N_ZV_FILES);
}

}  // namespace

char kv_dir[DIR_TEXT];
char zv_dir[DIR_TEXT];

bool file_exists(const char* dir, const char* name) {
  char path[PATH_TEXT];
  if (!join(dir, name, path)) return false;
  const int16_t h = dos_open(path, DosAccess::read);
  if (h < 0) return false;
  dos_close(h);
  return true;
}

bool ask_directories() {
  show_page(intro_page);
  if (!ask_continue()) return false;
  show_page(remove_disk_page);
  if (!ask_continue()) return false;
  if (!ask_directory(kv_dir_page, kv_dir, "KVUIFIL.DAT")) return false;
  return ask_directory(zv_dir_page, zv_dir, "ZVUIFIL.DAT");
}

bool open_files() {
  init_accounts();  // A1, first half
  if (!clear_interrupted_run()) {
    show_error("can't finish the files of an interrupted run");
    return false;
  }

  char path[PATH_TEXT];
  const int16_t kv = join(kv_dir, "KVUIFIL.DAT", path) ? dos_open(path, DosAccess::read) : -1;
  if (kv < 0) {
    show_error("can't open KV UIFILE");
    return false;
  }
  const int32_t got = dos_read_at(kv, uirec_buf, uirec::SIZE, 0);
  dos_close(kv);
  // A shorter record would be converted with part of it missing.
  if (got < 0) {
    show_error("can't read KV UIFILE");
    return false;
  }
  if (got < static_cast<int32_t>(uirec::SIZE)) {
    show_error("KV UIFILE is too short");
    return false;
  }

  zv_uifile = join(zv_dir, "ZVUIFIL.DAT", path) ? staged_create(path) : -1;
  if (zv_uifile < 0) {
    show_error("can't create ZV UIFILE");
    return false;
  }

  return open_accounts();  // A1, second half
}

void confirm_start() {
  show_page(ready_page);
  if (!ask_continue()) {
    close_accounts();  // A2
    end_program();
  }
  show_page(wait_page);
}

bool write_user_info() {
  const int32_t put = dos_write_at(staged_handle(zv_uifile), zv_uirec_buf, zv_uirec::SIZE, 0);
  zv_uifile = -1;
  const bool ok = put == static_cast<int32_t>(zv_uirec::SIZE);
  if (!ok) show_error("can't write ZV UIFILE");
  return ok;
}

bool put_in_place() {
  char marker[PATH_TEXT];
  if (join(zv_dir, MARKER_NAME, marker) && staged_commit_all(marker)) return true;
  show_error("can't put the new ZV files in place");
  return false;
}

int run_conversion() {
  con_init();
  if (ask_directories() && open_files()) {
    confirm_start();
    convert_user_info(uirec_buf, zv_uirec_buf);
    const bool written = write_user_info();
    if (written) convert_accounts();  // A3
    const bool done = written && accounts_complete();
    if (done) dos_disk_reset();  // the new account file on the disk while still open
    close_accounts();             // A4
    if (done && name_account_file()) put_in_place();
  }
  staged_discard_all();  // whatever was not put in place leaves the former files alone
  con_restore();
  return 0;
}
