// quillet-dbauth: stores the configuration database's login and password for the account
// that runs it, enciphered in the Auth key of its own registry hive, the way the suite's
// other component writes them; with --directory, the DN and password of the directory's
// simple bind instead (the Agents\Auth key), enciphered the same way. Run it as the account the service runs as. The password is
// read from standard input or, on a terminal, from a prompt without echo; never from the
// command line, where other users could see it.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/code_page.h"
#include "common/crypto_engine.h"
#include "common/log_hook.h"
#include "common/registry.h"
#include "common/secret_text.h"
#include "common/secure_memory.h"
#include "common/utf.h"
#include "database/db_config.h"
#include "database/reg_encryption.h"
#include "ldap/directory_settings.h"

namespace {

void Usage() {
  std::fputs(
      "usage: quillet-dbauth [--directory] [--login NAME]\n"
      "Stores the database login and password of the account that runs it (under\n"
      "HKEY_CURRENT_USER\\Software\\Tovarin\\Quillet Enterprise Server\\Database\\Auth);\n"
      "with --directory the DN (as login) and password of the directory's simple bind\n"
      "(under ...\\Quillet Enterprise Server\\Agents\\Auth, for LDAPBindMethod \"Simple\").\n"
      "Without --login the login is asked for. The password is the first line of standard\n"
      "input, or is asked for without echo when standard input is a terminal.\n",
      stderr);
}

void PrintLogLine(int, std::uint32_t, std::u16string_view text) {
  std::string line;
  vex::Utf16ToUtf8Replacing(text, line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

// One line of standard input without its line end; false at the end of input.
bool ReadLine(const char* prompt, bool hide, vex::SecretText& line) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  bool echo_off = false;
  if (terminal) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    if (hide && tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      echo_off = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  line.Clear();
  bool got = false;
  int c;
  while ((c = std::fgetc(stdin)) != EOF) {
    got = true;
    if (c == '\n') break;
    line.Append(static_cast<char>(c));
  }
  if (!line.empty() && line.view().back() == '\r') line.Resize(line.size() - 1);
  if (echo_off) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  return got;
}

// The narrow form the service decodes: the text in the process's narrow code page.
bool ToStoredText(std::string_view utf8, vex::SecretText& stored) {
  auto narrow = vex::ToNarrow(vex::SecretUtf16(utf8).view(), vex::DefaultNarrowMode());
  if (!narrow) return false;
  stored = vex::SecretText::Adopt(std::move(*narrow));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string login;
  bool have_login = false;
  bool directory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--directory") {
      directory = true;
    } else if (arg == "--login" && i + 1 < argc) {
      login = argv[++i];
      have_login = true;
    } else if (arg.rfind("--login=", 0) == 0) {
      login = std::string(arg.substr(8));
      have_login = true;
    } else {
      Usage();
      return 1;
    }
  }
  vex::SetLogHook(PrintLogLine);

  if (!have_login) {
    vex::SecretText typed;
    if (!ReadLine("Login: ", false, typed)) {
      std::fputs("no login given\n", stderr);
      return 1;
    }
    login.assign(typed.view());
  }
  if (login.empty()) {
    std::fputs("the login must not be empty\n", stderr);
    return 1;
  }
  vex::SecretText password;
  if (!ReadLine("Password: ", true, password)) {
    std::fputs("no password given on standard input\n", stderr);
    return 1;
  }

  if (!CE::Initialize()) {
    std::fputs("cannot load the crypto engine (libCE.so); set CryptoLibraryPath under "
               "HKLM\\Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher\n",
               stderr);
    return 1;
  }
  database::AuthCipherSettings settings;
  std::string why;
  if (!database::LoadAuthCipherSettings(settings, &why)) {
    std::fprintf(stderr, "cannot read the cipher settings: %s\n", why.c_str());
    return 1;
  }
  database::CDBRegEncryption cipher(settings);

  const std::size_t max_bytes = directory ? directory::kMaxStoredCredentialBytes : database::kMaxCredentialBytes;
  int status = 0;
  std::vector<std::uint8_t> login_bytes, password_bytes;
  vex::SecretText stored_login, stored_password;
  if (!ToStoredText(login, stored_login) || !ToStoredText(password.view(), stored_password)) {
    std::fputs("the login or password has characters the narrow code page cannot hold\n", stderr);
    status = 1;
  } else if (cipher.Encode(stored_login.view(), login_bytes) != 0 ||
             cipher.Encode(stored_password.view(), password_bytes) != 0) {
    std::fputs("the crypto engine could not encipher the values\n", stderr);
    status = 1;
  } else if (login_bytes.size() > max_bytes || password_bytes.size() > max_bytes) {
    std::fprintf(stderr, "the login or password is too long (at most %zu bytes enciphered)\n", max_bytes);
    status = 1;
  } else {
    const std::u16string key =
        directory ? vex::ToUtf16(directory::kDirectoryAuthKeyPath) : std::u16string(database::kAuthKeyPath);
    vex::Registry auth(std::u16string_view(key), true);
    if (!auth.Create() || !auth.WriteBinary("Login", login_bytes) || !auth.WriteBinary("Password", password_bytes)) {
      std::fprintf(stderr, "cannot write the Auth key (error %u)\n", auth.LastError());
      status = 1;
    }
  }
  vex::SecureZero(password_bytes.data(), password_bytes.size());
  if (status == 0) std::fprintf(stderr, "stored the login and password of %s\n", login.c_str());
  CE::Terminate();
  return status;
}
