// The vexlo command: builds, lists, queries and edits image catalogues, and
// checks version texts, over the vexlo library.

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RecordOutput.h"
#include "vexlo/vexlo.h"

namespace {

// These are the exit statuses promised in the usage text, so scripts may depend on their values.
constexpr int kOk = 0;
constexpr int kNoMatch = 1;
constexpr int kBadInput = 2;

constexpr const char* kUsage =
    "usage: vexlo COMMAND ...\n"
    "\n"
    "Keeps catalogues of network-device software images.\n"
    "\n"
    "commands:\n"
    "  scan CATALOG IMAGE...   add the records read from the images' header blocks;\n"
    "                          a catalogue that does not exist yet is created\n"
    "  list CATALOG [--json]   print every record\n"
    "  query CATALOG [--json] (--newer-than VERSION | --family FAMILY | --model MODEL |\n"
    "                          --media MEDIA | --size LIMIT0 LIMIT1)\n"
    "                          print the selected records; --size selects uncompressed\n"
    "                          images of at most LIMIT0 bytes and all of at most LIMIT1\n"
    "  delete CATALOG NAME     remove the first record of that file name\n"
    "  version TEXT [TEXT2]    check a version text, show its numbers, compare it\n"
    "\n"
    "A record's file name is the image path after its last backslash, so on this\n"
    "system it is the path as given to scan. Feature descriptions come from\n"
    "Key2Desc.ini and device models from PF2DMMap.ini, both read from the\n"
    "directory that holds this program.\n"
    "\n"
    "exit status: 0 ok, 1 not found or no match, 2 bad usage or unreadable input\n";

// Returns the code it is given, so that a caller can report a failure and return its status in one
// statement.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "vexlo: %s\n", message.c_str());
    return code;
}

int BadUsage(const std::string& message) {
    return Fail(kBadInput, message + "; run 'vexlo --help' for usage");
}

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Turns down directories, devices and pipes, which Exists alone would let through.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Loads the catalogue into the manager; 0 or the exit code of the failure.
// Only scan may start from a catalogue that does not exist.
int OpenCatalogue(CIDFManager& manager, const std::string& path, bool mayBeNew) {
    // This check must stay ahead of strcpy, which has no bound of its own: 260 characters and the
    // null make 261 bytes. An empty path is turned down here as well.
    if (path.empty() || path.size() >= 261) {
        return BadUsage("the catalogue path must have 1 to 260 characters");
    }
    // The name is set before the early return for a new catalogue, because SaveCatalogue passes no
    // path to Write and takes the name for its message from the manager.
    std::strcpy(manager.GetIDFName(), path.c_str());
    if (!Exists(path)) {
        // The manager is left without a Read, and the file is not created here but when the
        // command saves.
        if (mayBeNew) {
            return 0;
        }
        return Fail(kBadInput, "no catalogue at '" + path + "'; create one with 'vexlo scan " +
                                   path + " IMAGE...'");
    }
    // Opening the file once beforehand separates a file that cannot be opened, for which errno
    // gives the reason, from one that opens but that Read turns down.
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        return Fail(kBadInput, "cannot open catalogue '" + path + "': " + std::strerror(errno));
    }
    std::fclose(probe);
    if (manager.Read() == 0) {
        return Fail(kBadInput, "'" + path +
                                   "' is not a catalogue file (its length does not match its "
                                   "record count); it was left as it is");
    }
    return 0;
}

// Expects a manager that went through OpenCatalogue, which gave it its name. Like OpenCatalogue,
// it returns 0 or the exit code after printing the message.
int SaveCatalogue(CIDFManager& manager) {
    if (manager.Write() == 0) {
        return Fail(kBadInput, std::string("cannot write catalogue '") + manager.GetIDFName() +
                                   "': " + std::strerror(errno) +
                                   "; the former catalogue was left as it was");
    }
    return 0;
}

void PrintRecords(const CImageObjList& records, bool json) {
    if (json) {
        vexlo::tool::PrintJson(stdout, records);
    } else {
        vexlo::tool::PrintTable(stdout, records);
    }
}

// Adds the images one by one to the catalogue in memory and saves once at the end. An image that
// fails is reported and skipped, so the others are still added and the status tells of the
// failure. The save happens even when nothing was added, so a new catalogue may be written without
// records.
int Scan(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return BadUsage("scan needs a catalogue and at least one image");
    }
    CIDFManager manager;
    if (const int failed = OpenCatalogue(manager, args[0], true); failed != 0) {
        return failed;
    }
    int status = kOk;
    int added = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& image = args[i];
        if (!IsRegularFile(image)) {
            status = Fail(kBadInput, "cannot read image '" + image + "': " +
                                         (Exists(image) ? "not a regular file" : "no such file") +
                                         "; skipped");
            continue;
        }
        if (manager.Add(image.c_str(), ParseKelImageHdr) == 0) {
            const int code = Fail(kNoMatch, "'" + image + "' has no image header block; skipped");
            // An unreadable image (2) outranks one without a header block (1), whatever their
            // order: 2 then 1 stays 2 because of this test, and 1 then 2 becomes 2 because the
            // branch above assigns without one.
            status = status == kOk ? code : status;
            continue;
        }
        ++added;
    }
    // A failed save replaces the status gathered so far, since none of the additions were stored.
    if (const int failed = SaveCatalogue(manager); failed != 0) {
        return failed;
    }
    std::printf("added %d record%s to %s\n", added, added == 1 ? "" : "s", args[0].c_str());
    return status;
}

int List(const std::vector<std::string>& args, bool json) {
    if (args.size() != 1) {
        return BadUsage("list needs exactly one catalogue");
    }
    CIDFManager manager;
    if (const int failed = OpenCatalogue(manager, args[0], false); failed != 0) {
        return failed;
    }
    // The list from the call without arguments is not deleted here, unlike the selections in
    // Query, which the caller owns.
    PrintRecords(*manager.GetObjList(), json);
    return kOk;
}

// Accepts plain decimal digits that fill the whole text. from_chars takes no leading space or plus
// sign, and no minus sign for an unsigned type; "4000k" fails because stop is short of end, and a
// number too large for unsigned long fails through error.
bool ParseLimit(const std::string& text, unsigned long& limit) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, limit);
    return !text.empty() && error == std::errc() && stop == end;
}

// Checks the whole selection before opening the catalogue, so a mistyped option or value is
// reported as such even if the catalogue is missing. The selection stays null for --size, and that
// later decides which lookup runs.
int Query(const std::vector<std::string>& args, bool json) {
    if (args.size() < 3) {
        return BadUsage("query needs a catalogue and one selection");
    }
    struct Selection {
        std::string_view option;
        CIDFManager::KeyType kind;
    };
    // Options that take one value and differ just in the key type; a new one of that sort needs a
    // row here and a line in the usage text. --size takes two numbers and is handled apart.
    static const Selection kSelections[] = {
        {"--newer-than", CIDFManager::KT_VERSION},
        {"--family", CIDFManager::KT_FAMILY},
        {"--model", CIDFManager::KT_DEVICE_MODEL},
        {"--media", CIDFManager::KT_MEDIA},
    };
    const std::string& option = args[1];
    const Selection* selection = nullptr;
    for (const Selection& candidate : kSelections) {
        if (candidate.option == option) {
            selection = &candidate;
        }
    }
    unsigned long limit0 = 0;
    unsigned long limit1 = 0;
    if (selection != nullptr) {
        if (args.size() != 3) {
            return BadUsage(option + " takes one value");
        }
        // Version is the one key with a syntax to check; the other values go to the lookup as
        // typed.
        if (selection->kind == CIDFManager::KT_VERSION &&
            CKelVersion::IsValidSyntax(args[2].c_str()) == 0) {
            return BadUsage("'" + args[2] + "' is not a valid version text, such as 11.2(8)B");
        }
    } else if (option == "--size") {
        if (args.size() != 4 || !ParseLimit(args[2], limit0) || !ParseLimit(args[3], limit1)) {
            return BadUsage("--size takes two limits in bytes, such as --size 4000000 8000000");
        }
    } else {
        return BadUsage("unknown selection '" + option + "'");
    }

    CIDFManager manager;
    if (const int failed = OpenCatalogue(manager, args[0], false); failed != 0) {
        return failed;
    }
    // The selecting calls return a list that the caller must delete, hence the unique_ptr. A null
    // list and an empty one both count as no match.
    const std::unique_ptr<CImageObjList> selected(
        selection != nullptr ? manager.GetObjList(args[2].c_str(), selection->kind)
                             : manager.GetObjListBySize(limit0, limit1));
    if (!selected || selected->GetSize() == 0) {
        return Fail(kNoMatch, "no record matches");
    }
    PrintRecords(*selected, json);
    return kOk;
}

int Delete(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        return BadUsage("delete needs a catalogue and a file name");
    }
    CIDFManager manager;
    if (const int failed = OpenCatalogue(manager, args[0], false); failed != 0) {
        return failed;
    }
    // Looking the name up first gives an unknown name its own status, 1, and returns before the
    // catalogue is rewritten.
    if (manager.GetImageObject(args[1].c_str()) == nullptr) {
        return Fail(kNoMatch, "no record of file name '" + args[1] + "' in " + args[0] +
                                  "; 'vexlo list " + args[0] + "' shows the file names");
    }
    manager.Delete(args[1].c_str());
    if (const int failed = SaveCatalogue(manager); failed != 0) {
        return failed;
    }
    std::printf("deleted %s from %s\n", args[1].c_str(), args[0].c_str());
    return kOk;
}

// Prints one line about the text and returns whether it is valid, which Version turns into the
// exit status.
bool DescribeVersion(const std::string& text) {
    if (CKelVersion::IsValidSyntax(text.c_str()) == 0) {
        std::printf(
            "%s: not a valid version (expected major.minor, optionally followed by a "
            "release in parentheses, such as 11.2(8)B)\n",
            text.c_str());
        return false;
    }
    const CKelVersion version(text.c_str());
    char release[32] = "none";
    // A release number of -1 stands for a version without a release, so "none" stays in the
    // buffer. The value is exact in a float, which makes the direct comparison sound.
    if (version.GetReleaseNumber() != -1.0F) {
        std::snprintf(release, sizeof release, "%g",
                      static_cast<double>(version.GetReleaseNumber()));
    }
    std::printf("%s: valid; major %d, minor %g, release %s; shown as %s\n", text.c_str(),
                version.GetMajorNumber(), static_cast<double>(version.GetMinorNumber()), release,
                version.GetDisplayVersion());
    return true;
}

int Version(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        return BadUsage("version needs one or two version texts");
    }
    bool valid = DescribeVersion(args[0]);
    if (args.size() == 2) {
        // The call stands to the left of && so that the second text is described even when the
        // first was invalid. The comparison below needs both to be valid.
        valid = DescribeVersion(args[1]) && valid;
        if (valid) {
            const CKelVersion left(args[0].c_str());
            const CKelVersion right(args[1].c_str());
            const char* relation = left < right ? "below" : left == right ? "equal to" : "above";
            std::printf("%s is %s %s\n", args[0].c_str(), relation, args[1].c_str());
        }
    }
    return valid ? kOk : kNoMatch;
}

}  // namespace

// Splits the command line into a command, its plain arguments and the --json flag, then passes
// them to one function per command, whose result is the exit status. Help that was asked for goes
// to standard output with status 0; a call without a command gets the same text on standard error
// with status 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kBadInput;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kOk;
    }
    std::vector<std::string> args;
    bool json = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help wins wherever it stands after the command, even in the place of a value, and
        // returns before any catalogue is touched.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kOk;
        }
        // The flag may stand anywhere after list or query and is taken out, so the positions those
        // functions rely on do not shift. For other commands it remains an ordinary argument: scan
        // would treat it as an image path.
        if (arg == "--json" && (command == "list" || command == "query")) {
            json = true;
        } else {
            args.push_back(arg);
        }
    }
    if (command == "scan") {
        return Scan(args);
    }
    if (command == "list") {
        return List(args, json);
    }
    if (command == "query") {
        return Query(args, json);
    }
    if (command == "delete") {
        return Delete(args);
    }
    if (command == "version") {
        return Version(args);
    }
    return BadUsage("unknown command '" + command + "'");
}
