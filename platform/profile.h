// The one ini engine of both libraries, with the rules of the Windows private-profile functions:
// case-insensitive sections and keys, the first matching section and key win, a value's
// enclosing quotes are stripped, a missing key is not an empty value, and a write changes only
// its own line.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// An ini text in memory. Lines are kept as they stand so that writing back keeps comments,
// blank lines, odd spacing and line ends of everything not written.
class ProfileDocument {
  public:
    ProfileDocument() = default;
    explicit ProfileDocument(std::string_view text);

    // Nothing when the file is missing or cannot be read.
    static std::optional<ProfileDocument> LoadFile(const std::string& path);
    bool SaveFile(const std::string& path) const;
    std::string Text() const;

    bool HasSection(std::string_view section) const;
    // The value of the first matching key of the first matching section; nothing when either is
    // missing. Surrounding blanks go, then one pair of enclosing quotes (both " or both ').
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;

    // Section names in file order, each once (first spelling).
    std::vector<std::string> Sections() const;
    // Key names of the first matching section in file order, each once.
    std::vector<std::string> Keys(std::string_view section) const;
    // Key and value pairs of the first matching section (first match per key).
    std::vector<std::pair<std::string, std::string>> Values(std::string_view section) const;

    // Replaces the value of the first matching key, else adds the key at the end of the first
    // matching section, else appends the section. False for texts that would break the file's
    // structure (line breaks, a key with "=" or starting with "[" or ";", a section with "]").
    bool Write(std::string_view section, std::string_view key, std::string_view value);
    // Removes the first matching key line; false when there was none.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Removes the first matching section with all its lines; false when there was none.
    bool EraseSection(std::string_view section);

  private:
    struct Span {
        size_t header;  // line of "[name]"
        size_t end;     // one past its last line
    };
    std::optional<Span> FindSection(std::string_view section) const;
    std::optional<size_t> FindKey(const Span& span, std::string_view key) const;

    std::vector<std::string> lines_;
    std::string eol_ = "\n";
    bool finalEol_ = true;
};

// An ini file as the profile functions see it: every read sees the file's current contents
// (parsed again only when its size or time stamp changed), every write goes to the file at once
// and creates it when missing. Safe to share between threads.
class ProfileFile {
  public:
    explicit ProfileFile(std::string path);

    const std::string& Path() const { return path_; }
    bool Exists() const;

    bool HasSection(std::string_view section) const;
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;
    std::vector<std::pair<std::string, std::string>> Values(std::string_view section) const;

    bool Write(std::string_view section, std::string_view key, std::string_view value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool EraseSection(std::string_view section);

  private:
    // The current document, reloaded when the file changed since the last look.
    const ProfileDocument& Current() const;
    template <class Change>
    bool Modify(Change change);

    std::string path_;
    mutable std::recursive_mutex lock_;
    mutable ProfileDocument cached_;
    mutable bool stale_ = true;
    mutable bool cachedExists_ = false;
    mutable int64_t cachedSize_ = -1;
    mutable timespec cachedTime_{};
};

// One-shot calls in the form of the system's private-profile functions.
std::string ProfileReadString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue);
// Missing key or empty value: the default. Otherwise leading blanks, an optional sign and the
// decimal digits that follow (none: 0), wrapping like the system's unsigned result.
int32_t ProfileReadInt(const std::string& file, std::string_view section, std::string_view key,
                       int32_t defaultValue);
bool ProfileWriteString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value);

// Case-insensitive comparison of ASCII names, as profile sections and keys are compared.
bool SameName(std::string_view a, std::string_view b);

}  // namespace platform
