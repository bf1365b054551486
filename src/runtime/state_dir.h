#pragma once
// Where state survives between hook runs: the per-user state directory, the temporary directory,
// the keys in their file names, and the few functions that read and write those files. Every
// failure equals an absent file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// LOCALAPPDATA/tavrin-record when LOCALAPPDATA is set; otherwise a private per-user place:
// $XDG_STATE_HOME/tavrin-record, $HOME/.local/state/tavrin-record, and only when neither can be
// used <tmp>/tavrin-record-<uid>. Not created here.
std::string state_dir();
std::string state_file(std::string_view name);
// Creates the state directory and its missing parents; the directory itself with mode 0700.
bool create_state_dir();

// TMPDIR, else /tmp.
std::string temp_dir();
std::string temp_file(std::string_view name);

// Files are opened without following a symbolic link, created with mode 0600, and a file that
// another user owns, or that is not a regular file, counts as absent.
std::optional<std::string> read_state_text(const std::string& path);  // nothing unless valid UTF-8
void write_state_text(const std::string& path, std::string_view text);  // replaces the content
void append_state_text(const std::string& path, std::string_view text);

// First 4 bytes of the SHA-1 of the namespace, as 8 lower-case hexadecimal digits.
std::string namespace_key(std::string_view ns);
// 64-bit FNV-1a of the bytes, and its 16-digit zero-padded lower-case hexadecimal form.
std::uint64_t fnv1a_64(std::string_view bytes);
std::string hex16(std::uint64_t value);
// The first bytes of a digest as lower-case hexadecimal, two digits a byte.
std::string hex_bytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace tavrin
