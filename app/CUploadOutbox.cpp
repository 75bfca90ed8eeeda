/*
 * Keeps uploads that could not be sent as entry folders under one outbox folder, each holding a
 * copy of the recording and a record of its request. Stage copies the recording into a folder
 * named with a staging prefix and writes the record last. Keep then renames the folder to its
 * waiting name and trims the outbox, while Discard drops the staged copy. List, Load and Remove
 * serve whoever resends the entries. RecoverUnfinished promotes or sets aside staging folders that
 * a killed run left behind. Each entry carries an age file that counts time only while a run of
 * the program is going, and ApplyBounds drops entries that are too old or too many.
 */
#include "app/CUploadOutbox.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/core/Paths.h"
#include "server/CLog.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMetaName = "entry";
constexpr const char* kAgeName = "age";
constexpr const char* kAgeMagic = "vexa-outbox-age 1\n";
constexpr const char* kMagic = "vexa-outbox 1\n";
constexpr const char* kUnfinishedPrefix = ".staging-";
constexpr const char* kDamagedName = "damaged";
// Entry names are these 16 zero-padded time digits, a '-', and a 6-digit counter, 23 characters in
// all. Because every part is zero-padded, sorting the names as text also sorts them by time.
constexpr std::size_t kTimeDigits = 16;
// Records and age files larger than this, 1048576 bytes, are refused by ReadWhole.
constexpr std::size_t kMetaLimit = 1 << 20;

void Log(const std::string& message, int code) {
    CLog::WriteLogLine(message.c_str(), "Outbox", code);
}

std::int64_t SystemNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A waiting entry's name: the attempt's time in milliseconds, then a counter for attempts
// within the same millisecond.
bool IsEntryName(const std::string& name) {
    // Time 1234 with counter 7 gives "0000000000001234-000007". Digits are required at every
    // position except 16, which must be the '-'.
    if (name.size() != kTimeDigits + 7 || name[kTimeDigits] != '-') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != kTimeDigits && (name[i] < '0' || name[i] > '9')) return false;
    return true;
}

std::int64_t ProgramNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A name for this run of the program: the monotonic clock counts from an arbitrary start that
// another run does not share.
std::string ThisRun() {
    // Computed once per process. Age files compare this value to tell whether their steady-clock
    // reading came from the current run.
    static const std::string run = [] {
        std::random_device random;
        char text[40];
        // Three 32-bit random values at 8 hex digits each make 24 characters, which fits the %63s
        // that UpdateAge reads back.
        std::snprintf(text, sizeof text, "%08x%08x%08x", random(), random(), random());
        return std::string(text);
    }();
    return run;
}

std::string NewEntryName(std::int64_t nowMs) {
    static std::atomic<unsigned> counter{0};
    char name[40];
    // Clamping at 0 keeps a minus sign out of the name, which IsEntryName would reject. Taking the
    // counter modulo 1000000 keeps it to 6 digits.
    std::snprintf(name, sizeof name, "%016lld-%06u",
                  static_cast<long long>(std::max<std::int64_t>(nowMs, 0)), counter++ % 1000000u);
    return name;
}

std::string DigestText(std::uint64_t digest) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

// FNV-1a: enough to notice a kept recording whose bytes changed on disk.
void AddToDigest(std::uint64_t& digest, const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        digest ^= static_cast<unsigned char>(data[i]);
        digest *= 0x100000001b3ULL;
    }
}
constexpr std::uint64_t kDigestStart = 0xcbf29ce484222325ULL;

// Copies from to to; size and digest of what was copied. False on any read or write error.
bool CopyWithDigest(std::FILE* from, const std::string& to, std::uint64_t& size,
                    std::uint64_t& digest) {
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) return false;
    size = 0;
    digest = kDigestStart;
    char buffer[65536];
    bool ok = true;
    std::size_t n;
    // Stops at the first short write. A read error ends the loop too, and ferror below reports it.
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, from)) > 0) {
        AddToDigest(digest, buffer, n);
        size += n;
        ok = std::fwrite(buffer, 1, n, out) == n;
    }
    ok = ok && !std::ferror(from);
    // Errors in buffered writes can first show up at fclose, so its result counts as well.
    return std::fclose(out) == 0 && ok;
}

bool DigestOf(const std::string& path, std::uint64_t& size, std::uint64_t& digest) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    size = 0;
    digest = kDigestStart;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        AddToDigest(digest, buffer, n);
        size += n;
    }
    bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

// Every value is written with its length, so ids may hold any byte, line ends included.
void AppendValue(std::string& meta, const char* key, const std::string& value) {
    // The key "uid" with the value "abc" becomes "uid 3:abc\n".
    meta.append(key).append(" ").append(std::to_string(value.size())).append(":");
    meta.append(value).append("\n");
}

bool ReadValue(const std::string& meta, std::size_t& at, const char* key, std::string& value) {
    std::string head = std::string(key) + " ";
    if (meta.compare(at, head.size(), head) != 0) return false;
    at += head.size();
    std::size_t colon = meta.find(':', at);
    // A length needs between 1 and 9 digits. This keeps the parsed number far below any overflow
    // of size_t.
    if (colon == std::string::npos || colon == at || colon - at > 9) return false;
    std::size_t length = 0;
    for (std::size_t i = at; i < colon; ++i) {
        if (meta[i] < '0' || meta[i] > '9') return false;
        length = length * 10 + static_cast<std::size_t>(meta[i] - '0');
    }
    at = colon + 1;
    // The value must fit in the text and be followed by its '\n'. For "uid 3:abc\n", at points at
    // 'a' and length is 3, so meta[at+3] is the newline, and at then moves past it.
    if (length > meta.size() - at || meta.size() - at - length < 1 || meta[at + length] != '\n')
        return false;
    value = meta.substr(at, length);
    at += length + 1;
    return true;
}

bool WriteWhole(const std::string& path, const std::string& text) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && ok;
}

bool ReadWhole(const std::string& path, std::string& text) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    text.clear();
    char buffer[4096];
    std::size_t n;
    // Reading stops once more than kMetaLimit bytes have been gathered. In that case ok turns
    // false instead of a truncated text being returned.
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() <= kMetaLimit)
        text.append(buffer, n);
    bool ok = !std::ferror(in) && text.size() <= kMetaLimit;
    std::fclose(in);
    return ok;
}

// A file name the entry can hold: one plain component that is not the entry's own record.
bool IsPlainFileName(const std::string& name) {
    // Refuses "entry" and any name beginning with "age", which includes "age.new", so a copied
    // recording cannot overwrite the entry's own record or age files.
    return !name.empty() && name != "." && name != ".." && name != kMetaName &&
           name.rfind(kAgeName, 0) != 0 && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::vector<std::string> NamesIn(const std::string& folder, bool (*keep)(const std::string&)) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing or unreadable folder ends the listing without an error and gives an empty list.
    // The names are sorted, so entries come out oldest first.
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (keep(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsUnfinishedName(const std::string& name) {
    return name.rfind(kUnfinishedPrefix, 0) == 0;
}

bool IsAnyName(const std::string& name) {
    return name != "." && name != "..";
}

}  // namespace

CUploadOutbox::CUploadOutbox(std::string folder)
    : m_folder(std::move(folder)),
      m_nowMs(SystemNowMs),
      m_programNowMs(ProgramNowMs),
      m_run(ThisRun()) {}

std::string CUploadOutbox::DefaultFolder() {
    return platform::StateFolder() + "/outbox";
}

std::string CUploadOutbox::EntryFolder(const std::string& name) const {
    return m_folder + "/" + name;
}

std::string CUploadOutbox::DamagedFolder() const {
    return m_folder + "/" + kDamagedName;
}

CUploadOutbox::StageResult CUploadOutbox::Stage(const std::string& urlPath, const std::string& uid,
                                                const std::string& tid,
                                                const std::string& recording, Entry& staged) {
    std::error_code error;
    if (!fs::is_regular_file(recording, error)) return StageResult::NoFile;
    std::FILE* in = std::fopen(recording.c_str(), "rb");
    if (in == nullptr) return StageResult::NoFile;

    std::string fileName = fs::path(recording).filename().string();
    staged = Entry{};
    // The waiting name is fixed here, and the staging folder carries the same name behind the
    // prefix, so Keep and Discard can find it again from the Entry alone.
    staged.name = NewEntryName(m_nowMs());
    staged.urlPath = urlPath;
    staged.uid = uid;
    staged.tid = tid;
    std::string folder = EntryFolder(kUnfinishedPrefix + staged.name);
    staged.filePath = folder + "/" + fileName;

    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    fs::create_directories(m_folder, error);
    // Cleared so that the cause logged below comes from this attempt's fopen or fwrite and not
    // from an earlier call.
    errno = 0;
    // The file name is checked before anything is created. The recording is then copied into a
    // fresh staging folder while its size and digest are computed.
    bool ok = IsPlainFileName(fileName) && fs::create_directory(folder, error) &&
              CopyWithDigest(in, staged.filePath, size, digest);
    // The source is closed whether the copy worked or not.
    std::fclose(in);
    if (ok) {
        std::string meta = kMagic;
        AppendValue(meta, "path", urlPath);
        AppendValue(meta, "uid", uid);
        AppendValue(meta, "tid", tid);
        AppendValue(meta, "file", fileName);
        AppendValue(meta, "size", std::to_string(size));
        AppendValue(meta, "digest", DigestText(digest));
        // The record is written only after the whole copy, so a readable record shows the copy is
        // complete. RecoverUnfinished relies on this.
        ok = WriteWhole(folder + "/" + kMetaName, meta);
    }
    if (!ok) {
        // The run log names the cause: on a full disk the child's recordings cannot be kept.
        int cause = error ? error.value() : errno;
        // The partial staging folder is removed so that a failed stage leaves nothing behind.
        fs::remove_all(folder, error);
        Log("Upload could not be staged in the outbox: " +
                (cause != 0 ? std::generic_category().message(cause) : std::string("copy failed")),
            cause);
        return StageResult::Failed;
    }
    return StageResult::Staged;
}

bool CUploadOutbox::WriteAge(const std::string& folder, std::int64_t ageMs) {
    // Written aside and renamed, so that a kill leaves the old age or the new one.
    std::string text = std::string(kAgeMagic) + std::to_string(ageMs) + " " + m_run + " " +
                       std::to_string(m_programNowMs()) + "\n";
    std::string temp = folder + "/" + kAgeName + ".new";
    std::error_code error;
    if (!WriteWhole(temp, text)) return false;
    fs::rename(temp, folder + "/" + kAgeName, error);
    return !error;
}

// Returns the entry's accumulated age in milliseconds and writes the age file back, so the next
// call measures from now.
std::int64_t CUploadOutbox::UpdateAge(const std::string& name) {
    std::string folder = EntryFolder(name);
    std::string text;
    long long age = 0;
    long long seenAt = 0;
    char run[64] = "";
    // An entry without a readable age (kept by an older program, or torn) starts at none: it may
    // stay too long, never go too early.
    if (ReadWhole(folder + "/" + kAgeName, text) && text.rfind(kAgeMagic, 0) == 0 &&
        std::sscanf(text.c_str() + std::string(kAgeMagic).size(), "%lld %63s %lld", &age, run,
                    &seenAt) == 3 &&
        age >= 0) {
        // Within one run the program's clock tells what passed; between runs nothing is counted.
        std::int64_t now = m_programNowMs();
        // For example, age 5000 recorded at a seenAt of 10000 in this run, with now at 13000,
        // becomes 8000. From another run the age stays 5000, and the rewrite stamps it with this
        // run and this run's clock.
        if (m_run == run && now > seenAt) age += now - seenAt;
    } else {
        age = 0;
    }
    WriteAge(folder, age);
    return age;
}

bool CUploadOutbox::Keep(const Entry& staged, int status) {
    std::string from = EntryFolder(kUnfinishedPrefix + staged.name);
    std::error_code error;
    // The age file goes in before the rename, so a waiting entry is never seen without one.
    WriteAge(from, 0);
    // The rename moves the folder from its staging name to its waiting name. If it fails, the
    // staged copy is removed and nothing is kept.
    fs::rename(from, EntryFolder(staged.name), error);
    if (error) {
        Log("Upload could not be kept in the outbox: " + error.message(), status);
        fs::remove_all(from, error);
        return false;
    }
    Log("Upload to " + staged.urlPath + " kept in the outbox as " + staged.name, status);
    // The new entry counts toward the bounds right away, so keeping one can drop the oldest.
    ApplyBounds();
    return true;
}

void CUploadOutbox::Discard(const Entry& staged) {
    std::error_code error;
    fs::remove_all(EntryFolder(kUnfinishedPrefix + staged.name), error);
}

std::vector<std::string> CUploadOutbox::List() const {
    return NamesIn(m_folder, IsEntryName);
}

bool CUploadOutbox::Has(const std::string& name) const {
    std::error_code error;
    return fs::is_directory(EntryFolder(name), error);
}

bool CUploadOutbox::Load(const std::string& name, Entry& entry, std::string& why) const {
    std::string folder = EntryFolder(name);
    std::string meta;
    std::string fileName, size, digest;
    // Parsing starts right after the magic line. The comparison below checks that the magic itself
    // is present.
    std::size_t at = std::string(kMagic).size();
    entry = Entry{};
    entry.name = name;
    if (!ReadWhole(folder + "/" + kMetaName, meta)) {
        why = "no readable record";
        return false;
    }
    // The keys must come in the same order AppendValue wrote them, and at must end exactly at the
    // end of the text. The URL path has to start with '/' and be at most 99 characters.
    if (meta.compare(0, at, kMagic) != 0 || !ReadValue(meta, at, "path", entry.urlPath) ||
        !ReadValue(meta, at, "uid", entry.uid) || !ReadValue(meta, at, "tid", entry.tid) ||
        !ReadValue(meta, at, "file", fileName) || !ReadValue(meta, at, "size", size) ||
        !ReadValue(meta, at, "digest", digest) || at != meta.size() || !IsPlainFileName(fileName) ||
        entry.urlPath.empty() || entry.urlPath.size() > 99 || entry.urlPath[0] != '/') {
        why = "record unreadable";
        return false;
    }
    entry.filePath = folder + "/" + fileName;
    std::uint64_t haveSize = 0;
    std::uint64_t haveDigest = 0;
    if (!DigestOf(entry.filePath, haveSize, haveDigest)) {
        why = "recording unreadable";
        return false;
    }
    // Size and digest are compared as the same text Stage wrote, so a recording that was truncated
    // or changed is refused.
    if (std::to_string(haveSize) != size) {
        why = "recording has " + std::to_string(haveSize) + " bytes, not " + size;
        return false;
    }
    if (DigestText(haveDigest) != digest) {
        why = "recording changed";
        return false;
    }
    return true;
}

void CUploadOutbox::Remove(const std::string& name) {
    std::error_code error;
    fs::remove_all(EntryFolder(name), error);
}

void CUploadOutbox::MoveAside(const std::string& name, const std::string& why) {
    std::error_code error;
    fs::create_directories(DamagedFolder(), error);
    std::string target = name;
    // Strips the staging prefix, so set-aside entries carry their plain names.
    if (IsUnfinishedName(target)) target.erase(0, std::string(kUnfinishedPrefix).size());
    fs::rename(EntryFolder(name), DamagedFolder() + "/" + target, error);
    // Out of the way at least, should the name be taken there or the rename fail.
    if (error) fs::remove_all(EntryFolder(name), error);
    Log("Outbox entry " + name + " " + why + ", moved aside", 0);
}

void CUploadOutbox::RecoverUnfinished() {
    for (const std::string& name : NamesIn(m_folder, IsUnfinishedName)) {
        // The record is written last, so a copy that loads was staged whole; sending it twice
        // costs less than losing it.
        Entry entry;
        std::string why;
        std::string waiting = name.substr(std::string(kUnfinishedPrefix).size());
        std::error_code error;
        // Load takes the staging folder's own name, because EntryFolder only joins the name to the
        // outbox folder.
        if (IsEntryName(waiting) && Load(name, entry, why)) {
            fs::rename(EntryFolder(name), EntryFolder(waiting), error);
            if (!error) {
                Log("Upload to " + entry.urlPath + " left unfinished, kept in the outbox as " +
                        waiting,
                    0);
                continue;
            }
            why = "could not be kept";
        }
        MoveAside(name, "left unfinished (" + why + ")");
    }
}

void CUploadOutbox::ApplyBounds() {
    std::vector<std::string> names = List();
    std::vector<std::string> left;
    std::error_code error;
    for (const std::string& name : names) {
        // Every waiting entry's age is updated here, on each call, whether or not it is dropped.
        if (UpdateAge(name) <= kMaxAgeMs) {
            left.push_back(name);
            continue;
        }
        fs::remove_all(EntryFolder(name), error);
        Log("Outbox entry " + name + " dropped: older than 14 days", 0);
    }
    // The oldest names come first, so with three more than kMaxEntries left, indices 0, 1 and 2
    // are removed and the newest kMaxEntries remain.
    for (std::size_t i = 0; i + kMaxEntries < left.size(); ++i) {
        fs::remove_all(EntryFolder(left[i]), error);
        Log("Outbox entry " + left[i] + " dropped: more than 50 waiting", 0);
    }
    std::vector<std::string> damaged = NamesIn(DamagedFolder(), IsAnyName);
    // The damaged folder is limited to the same count. Its names sort as text, so entry names set
    // aside there are also dropped oldest first.
    for (std::size_t i = 0; i + kMaxEntries < damaged.size(); ++i) {
        fs::remove_all(DamagedFolder() + "/" + damaged[i], error);
        Log("Damaged outbox entry " + damaged[i] + " dropped: more than 50 kept", 0);
    }
}

}  // namespace vexa
