/*
 * Reads and edits INI text while leaving the lines it does not touch in place. ProfileDocument
 * holds the text as lines and searches them anew on each call, with names compared without regard
 * to ASCII case and the first match winning. ProfileFile puts a cached document over a path and
 * reloads it when the file's size or time changes. Its edits go through Modify, which takes a
 * process-wide lock, rereads the file, changes a copy and saves it. The one-shot functions at the
 * end build a temporary ProfileFile for each call.
 */
#include "platform/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Only A to Z are folded, whatever the locale, so the bytes of other letters must match exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "[name]" (text after "]" is ignored, a missing "]" takes the rest of the line).
std::optional<std::string_view> SectionName(std::string_view line) {
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    const size_t close = t.find(']');
    // In "[ Cam ]" the closing bracket is at index 6, so 6 - 1 = 5 characters are taken after the
    // opening one and trimmed to "Cam".
    return Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

bool IsComment(std::string_view line) {
    const std::string_view t = Trim(line);
    return !t.empty() && t.front() == ';';
}

// Both views point into the line that was split, so copy them before that line is changed or
// removed.
struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> SplitKeyLine(std::string_view line) {
    if (IsComment(line)) return std::nullopt;
    // The first "=" divides, so "a=b=c" gives key a and value b=c. A ";" after the value is part
    // of it: "a=1 ; x" reads as "1 ; x".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) return std::nullopt;
    return KeyLine{key, Trim(line.substr(eq + 1))};
}

std::string Unquote(std::string_view value) {
    // Only a matching pair goes, and only once; the size test keeps a lone quote character from
    // counting as both ends. Blanks inside the quotes survive, as trimming happens earlier.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a full disk may show only here; the result is tested
    // afterwards.
    out.close();
    return !out.fail();
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// One lock for every read-modify-write of a file in this process, so that two objects on the
// same file do not lose each other's writes.
std::mutex& FileWriteLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

ProfileDocument::ProfileDocument(std::string_view text) {
    // The UTF-8 byte order mark would otherwise stick to the first line and hide a section header
    // there. Text() does not put it back.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.empty()) return;
    // The first line break decides for the whole document: text with mixed breaks comes out of
    // Text() in one style. Two lines "a" and "b" with CRLF between them and nothing after give
    // eol_ CRLF and finalEol_ false.
    const size_t firstBreak = text.find('\n');
    if (firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r')
        eol_ = "\r\n";
    finalEol_ = text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines_.emplace_back(line);
        // After a final line break this equals text.size() and ends the loop, so "a" plus a break
        // yields one line, not a second empty one.
        start = end + 1;
    }
}

std::optional<ProfileDocument> ProfileDocument::LoadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // Only a read error counts: an empty file sets the fail bit on text, not on in, and gives an
    // empty document.
    if (in.bad()) return std::nullopt;
    return ProfileDocument(text.str());
}

std::string ProfileDocument::Text() const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        text += lines_[i];
        if (i + 1 < lines_.size() || finalEol_) text += eol_;
    }
    return text;
}

bool ProfileDocument::SaveFile(const std::string& path) const {
    const std::string text = Text();
    // Another process that reads the file meanwhile sees the old text or the new one, never a
    // half-written file: the text goes to a file of its own beside it, which then takes its name.
    // Where no file can be made beside it (a folder not writable, a file that is) it is written
    // in place, and so is a link, which must keep pointing where it points.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return WriteWhole(path, text);
    // Per thread: both libraries of a process may save the same file at once.
    const std::string temporary =
        path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
    if (WriteWhole(temporary, text)) {
        struct stat st {};
        // The new file takes over the old one's permission bits, which the rename would otherwise
        // lose.
        if (::stat(path.c_str(), &st) == 0) ::chmod(temporary.c_str(), st.st_mode & 07777);
        if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
        std::remove(temporary.c_str());
    }
    return WriteWhole(path, text);
}

// Returns the header's index and the index just past the section, which is the next header or the
// end of the lines. For the lines "[A]", "x=1", "", "[B]", section A is {0, 3}. A later section of
// the same name is not looked at.
std::optional<ProfileDocument::Span> ProfileDocument::FindSection(std::string_view section) const {
    const std::string_view wanted = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i]);
        if (!name || !SameName(*name, wanted)) continue;
        size_t end = i + 1;
        while (end < lines_.size() && !SectionName(lines_[end])) ++end;
        return Span{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> ProfileDocument::FindKey(const Span& span, std::string_view key) const {
    const std::string_view wanted = Trim(key);
    for (size_t i = span.header + 1; i < span.end; ++i) {
        const auto kv = SplitKeyLine(lines_[i]);
        if (kv && SameName(kv->key, wanted)) return i;
    }
    return std::nullopt;
}

bool ProfileDocument::HasSection(std::string_view section) const {
    return FindSection(section).has_value();
}

std::optional<std::string> ProfileDocument::Read(std::string_view section,
                                                 std::string_view key) const {
    const auto span = FindSection(section);
    if (!span) return std::nullopt;
    const auto line = FindKey(*span, key);
    if (!line) return std::nullopt;
    return Unquote(SplitKeyLine(lines_[*line])->value);
}

std::vector<std::string> ProfileDocument::Sections() const {
    std::vector<std::string> names;
    for (const auto& line : lines_) {
        const auto name = SectionName(line);
        if (!name) continue;
        bool seen = false;
        for (const auto& n : names) seen = seen || SameName(n, *name);
        if (!seen) names.emplace_back(*name);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> ProfileDocument::Values(
    std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> values;
    const auto span = FindSection(section);
    if (!span) return values;
    for (size_t i = span->header + 1; i < span->end; ++i) {
        const auto kv = SplitKeyLine(lines_[i]);
        if (!kv) continue;
        bool seen = false;
        for (const auto& v : values) seen = seen || SameName(v.first, kv->key);
        if (!seen) values.emplace_back(std::string(kv->key), Unquote(kv->value));
    }
    return values;
}

std::vector<std::string> ProfileDocument::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    for (auto& kv : Values(section)) keys.push_back(std::move(kv.first));
    return keys;
}

bool ProfileDocument::Write(std::string_view section, std::string_view key,
                            std::string_view value) {
    const std::string_view s = Trim(section);
    const std::string_view k = Trim(key);
    // Refused before anything changes, because each would read back as something else: a line
    // break starts another line, "=" ends the key early, "[" opens a section, ";" starts a
    // comment, and "]" ends the section name.
    if (HasLineBreak(s) || HasLineBreak(k) || HasLineBreak(value)) return false;
    if (k.empty() || k.find('=') != std::string_view::npos || k.front() == '[' ||
        k.front() == ';' || s.find(']') != std::string_view::npos)
        return false;

    const auto span = FindSection(s);
    if (!span) {
        // One blank line separates the new section from the text before it, unless there is none
        // or it ends blank already.
        if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(s) + "]");
        lines_.push_back(std::string(k) + "=" + std::string(value));
        finalEol_ = true;
        return true;
    }
    if (const auto line = FindKey(*span, k)) {
        // Keeps the key's spelling from the file but not the blanks around "=": writing 7 to gain
        // turns "Gain = 5" into "Gain=7".
        lines_[*line] = std::string(SplitKeyLine(lines_[*line])->key) + "=" + std::string(value);
        return true;
    }
    // After the section's last non-blank line, so that the blank line before the next section
    // stays where it is.
    size_t at = span->end;
    while (at > span->header + 1 && Trim(lines_[at - 1]).empty()) --at;
    // With the lines "[A]", "x=1", "", "[B]" the scan goes from 3 back to 2, so the new line lands
    // right after x=1.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  std::string(k) + "=" + std::string(value));
    if (at == lines_.size() - 1) finalEol_ = true;
    return true;
}

bool ProfileDocument::DeleteKey(std::string_view section, std::string_view key) {
    const auto span = FindSection(section);
    if (!span) return false;
    const auto line = FindKey(*span, key);
    if (!line) return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*line));
    return true;
}

bool ProfileDocument::EraseSection(std::string_view section) {
    const auto span = FindSection(section);
    if (!span) return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(span->header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(span->end));
    return true;
}

// ---- ProfileFile ----

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {}

bool ProfileFile::Exists() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The caller holds lock_, and the reference keeps its content only until a later call here
// reloads.
const ProfileDocument& ProfileFile::Current() const {
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const bool same =
        !stale_ && exists == cachedExists_ &&
        (!exists || (st.st_size == cachedSize_ && st.st_mtim.tv_sec == cachedTime_.tv_sec &&
                     st.st_mtim.tv_nsec == cachedTime_.tv_nsec));
    if (same) return cached_;
    cached_ = ProfileDocument();
    // Stays false if loading fails, so that an existing file differs from the cache and is tried
    // again next time.
    cachedExists_ = false;
    cachedSize_ = -1;
    stale_ = false;
    if (exists) {
        if (auto doc = ProfileDocument::LoadFile(path_)) {
            cached_ = std::move(*doc);
            cachedExists_ = true;
            cachedSize_ = st.st_size;
            cachedTime_ = st.st_mtim;
        }
    }
    return cached_;
}

bool ProfileFile::HasSection(std::string_view section) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return Current().HasSection(section);
}

std::optional<std::string> ProfileFile::Read(std::string_view section, std::string_view key) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return Current().Read(section, key);
}

std::vector<std::string> ProfileFile::Sections() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return Current().Sections();
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return Current().Keys(section);
}

std::vector<std::pair<std::string, std::string>> ProfileFile::Values(
    std::string_view section) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return Current().Values(section);
}

template <class Change>
bool ProfileFile::Modify(Change change) {
    // Taken before lock_, and any new code that needs both must keep that order. Readers take
    // lock_ alone, so they do not wait for edits made through other objects.
    std::lock_guard<std::mutex> fileGuard(FileWriteLock());
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Always from the file itself: a time stamp of coarse resolution must not hide another
    // writer's change.
    stale_ = true;
    // A copy, so that a refused change leaves the cache as it was. A missing file gives an empty
    // document, so Write can create the file, while deleting from it fails without writing.
    ProfileDocument doc = Current();
    if (!change(doc)) return false;
    const bool saved = doc.SaveFile(path_);
    // The cache still holds the text from before the change, so the next read must load the file
    // again.
    stale_ = true;
    return saved;
}

bool ProfileFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    return Modify([&](ProfileDocument& doc) { return doc.Write(section, key, value); });
}

bool ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
    return Modify([&](ProfileDocument& doc) { return doc.DeleteKey(section, key); });
}

bool ProfileFile::EraseSection(std::string_view section) {
    return Modify([&](ProfileDocument& doc) { return doc.EraseSection(section); });
}

// ---- one-shot calls ----

std::string ProfileReadString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue) {
    auto value = ProfileFile(file).Read(section, key);
    return value ? *value : std::string(defaultValue);
}

int32_t ProfileReadInt(const std::string& file, std::string_view section, std::string_view key,
                       int32_t defaultValue) {
    const auto value = ProfileFile(file).Read(section, key);
    if (!value || value->empty()) return defaultValue;
    std::string_view t = Trim(*value);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    uint32_t result = 0;
    for (char c : t) {
        if (c < '0' || c > '9') break;
        // Unsigned arithmetic wraps instead of overflowing: "4294967295" comes out as -1. "-12ab"
        // stops at the a with 12, which then turns into -12. Text without leading digits gives 0,
        // not the default.
        result = result * 10u + static_cast<uint32_t>(c - '0');
    }
    if (negative) result = 0u - result;
    return static_cast<int32_t>(result);
}

bool ProfileWriteString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value) {
    return ProfileFile(file).Write(section, key, value);
}

}  // namespace platform
