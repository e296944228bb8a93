/*
 * Stores allowed users as "uid name" text lines in one file of the state directory, and rereads
 * that file for every question. read parses the uids and reports bad lines to stderr by line
 * number only. allow appends a line unless the uid is already present, and revoke rewrites the
 * file without that uid's lines. Every change reads the whole file and writes it back whole
 * through StateDirectory.
 */
#include "filter/linux/allowed_users.h"

#include <iostream>
#include <sstream>

namespace halvo::filtersvc {
namespace {

// Each line "uid name"; anything else is ignored (and reported once per read).
std::optional<uid_t> uidOfLine(const std::string &line)
{
    std::istringstream in(line);
    long long uid = -1;
    // Only the leading number counts, and the text after it is not checked. Example: "1000 alice"
    // gives 1000, while "-5 bob" or "alice" gives nothing. The all-ones 32-bit value is rejected.
    if (!(in >> uid) || uid < 0 || uid > 0xFFFFFFFELL)
        return std::nullopt;
    return uid_t(uid);
}

} // namespace

FileAllowedUsers::FileAllowedUsers(std::string stateDirectory) : _directory(std::move(stateDirectory)) {}

Result<std::string> FileAllowedUsers::readText() const
{
    auto content = _directory.read(kFileName);
    if (!content)
        return fail(content.error().code, content.error().detail);
    // A missing file reads as empty text, which means no user is allowed.
    return content->value_or(std::string());
}

Result<void> FileAllowedUsers::writeText(const std::string &text)
{
    // Not secret: world-readable like /etc/group.
    return _directory.write(kFileName, text, {.mode = 0644, .beforeRename = {}});
}

Result<std::set<uid_t>> FileAllowedUsers::read() const
{
    auto text = readText();
    if (!text)
        return fail(text.error().code, text.error().detail);
    std::set<uid_t> uids;
    std::istringstream lines(*text);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Blank lines are skipped silently rather than reported as malformed.
        if (line.empty())
            continue;
        // By number only: whatever the file holds is not repeated to whoever reads our output.
        if (auto uid = uidOfLine(line))
            uids.insert(*uid);
        else
            std::cerr << "halvo-filter: ignoring malformed line " << number << " of " << _directory.pathOf(kFileName) << '\n';
    }
    return uids;
}

bool FileAllowedUsers::isAllowed(uid_t uid)
{
    // Any read error denies control; the error goes to stderr.
    const auto uids = read();
    if (!uids) {
        std::cerr << "halvo-filter: " << uids.error().detail << '\n';
        return false;
    }
    return uids->count(uid) > 0;
}

Result<void> FileAllowedUsers::allow(uid_t uid, const std::string &name)
{
    auto uids = read();
    if (!uids)
        return fail(uids.error().code, uids.error().detail);
    // For a uid that is already allowed, nothing is written and the stored name is not updated.
    if (uids->count(uid))
        return {};
    // The raw text is reread so that existing lines, malformed ones included, are kept exactly as
    // written.
    auto text = readText();
    if (!text)
        return fail(text.error().code, text.error().detail);
    // A missing final newline is added first, so the new line is not joined onto the last one.
    if (!text->empty() && text->back() != '\n')
        *text += '\n';
    *text += std::to_string(uid) + " " + name + "\n";
    return writeText(*text);
}

Result<void> FileAllowedUsers::revoke(uid_t uid)
{
    auto text = readText();
    if (!text)
        return fail(text.error().code, text.error().detail);
    std::string kept;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        // A line whose uid cannot be parsed compares unequal to any uid and is therefore kept.
        // Blank lines are dropped, and the file is rewritten even when the uid was absent.
        if (!line.empty() && uidOfLine(line) != uid)
            kept += line + "\n";
    }
    return writeText(kept);
}

} // namespace halvo::filtersvc
