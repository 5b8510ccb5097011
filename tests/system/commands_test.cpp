// planeset and rolepick against stand-in console scripts that record their
// argument vector, identity and initial environment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace lumotest;

namespace {

struct ScriptRun {
    bool ran = false;
    std::vector<std::string> args;  // $0 first
    std::string uid, gid, groups;
    // Read from /proc/$$/environ, so variables the shell sets for itself after its start do not
    // show up here.
    std::vector<std::string> env;   // the environment execve gave it
    // The shell's $$; a script whose tail is an "exec" keeps this id for the program it turns
    // into.
    std::string pid;
};

// Writes a stand-in script at `absolute` under the root; it records into
// `record` and then runs `tail` (shell text).
void writeScript(const TempRoot& root, const std::string& absolute, const std::string& record,
                 const std::string& tail = "exit 7")
{
    std::string path = root.at(absolute);
    // The record is built under a ".tmp" name and renamed, so a test polling for `record` finds it
    // complete or not at all. `tail` runs only after the rename. `record` goes into the shell text
    // unquoted, so its path must hold no blanks or shell characters.
    writeFile(path,
              "#!/bin/sh\n"
              "{\n"
              "  echo \"pid=$$\"\n"
              "  echo \"uid=$(id -u)\"\n"
              "  echo \"gid=$(id -g)\"\n"
              "  echo \"groups=$(id -G)\"\n"
              "  echo \"arg=$0\"\n"
              "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
              "  tr '\\0' '\\n' < /proc/$$/environ | sed 's/^/env=/'\n"
              "} > " + record + ".tmp && mv " + record + ".tmp " + record + "\n" + tail + "\n");
    chmod(path.c_str(), 0755);
}

ScriptRun readRun(const std::string& record)
{
    ScriptRun r;
    if (!fileExists(record))
        return r;
    r.ran = true;
    for (const std::string& l : readLines(record)) {
        // Only the first '=' splits, so a value keeps its own: "env=PATH=/usr/sbin" gives key
        // "env" and value "PATH=/usr/sbin".
        auto eq = l.find('=');
        std::string key = l.substr(0, eq), val = l.substr(eq + 1);
        if (key == "arg") r.args.push_back(val);
        else if (key == "uid") r.uid = val;
        else if (key == "gid") r.gid = val;
        else if (key == "groups") r.groups = val;
        else if (key == "env") r.env.push_back(val);
        else if (key == "pid") r.pid = val;
    }
    return r;
}

// The caller's environment that must never reach a root script.
const std::map<std::string, std::string> HOSTILE_ENV = {
    {"LD_LIBRARY_PATH", "/nonexistent/lib"}, {"BASH_ENV", "/nonexistent/evil.sh"},
    {"ENV", "/nonexistent/evil.sh"},         {"PERL5OPT", "-Mevil"},
    {"PATH", "/nonexistent/bin:/usr/bin:/bin"}};

// The stand-in scripts end with status 7, which the programs pass on.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;                  // standard error, exactly
    std::vector<std::string> script;  // arguments after $0; empty: must not run
};

// Runs `program` once per case, each under a new TempRoot, so a record left by one case cannot
// pass for the next one's.
void runCases(const std::string& program, const std::string& scriptPath,
              const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        std::string record = root.at("/tmp/record");
        writeScript(root, scriptPath, record);
        Process p(binDir() + "/" + program, c.args, HOSTILE_ENV);
        // A wrong status leaves this function at once, so the later cases of the table are not
        // run.
        ASSERT_EQ(p.wait(), c.exitCode);
        EXPECT_EQ(p.err(), c.err);
        ScriptRun r = readRun(record);
        if (c.script.empty()) {
            EXPECT_FALSE(r.ran);
            continue;
        }
        ASSERT_TRUE(r.ran);
        // $0 is the script's path beneath the private root, which also shows that the program
        // looked it up through LUMO_ROOT.
        std::vector<std::string> expected{root.at(scriptPath)};
        expected.insert(expected.end(), c.script.begin(), c.script.end());
        EXPECT_EQ(r.args, expected);
        EXPECT_EQ(r.uid, "0");
        EXPECT_EQ(r.gid, "0");
        // The full list of `id -G`: a supplementary group kept from the caller would show as a
        // second number.
        EXPECT_EQ(r.groups, "0");
        // The whole environment is compared, so one variable passed through, from HOSTILE_ENV or
        // LUMO_ROOT itself, fails the case.
        EXPECT_EQ(r.env, std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    }
}

const char* PLANESET = "/opt/lumo/bin/planeset.perl";
const char* ROLEPICK = "/opt/lumo/bin/rolepick.bash";
const std::string BAD_VALUES = "Invalid Values for Parameters\n";

}  // namespace

// Two kinds of bad input differ here. Values out of range end with 2 and no script, while option
// errors print a message and run the script with -h, hence 7. A topology passes with 9 to 11
// characters whatever they are; the shell text has 10. After -q or -h, later values are not
// checked.
TEST(Planeset, OptionsSelectTheScriptArguments)
{
    runCases("planeset", PLANESET, {
        {"topology of 8", {"-p", "2", "-t", "12345678"}, 2, BAD_VALUES, {}},
        {"topology of 9", {"-p", "2", "-t", "123456789"}, 7, "",
         {"-n", "1", "-p", "2", "-t", "123456789"}},
        {"topology of 11", {"-p", "1", "-t", "12345678901"}, 7, "",
         {"-n", "1", "-p", "1", "-t", "12345678901"}},
        {"topology of 12", {"-p", "2", "-t", "123456789012"}, 2, BAD_VALUES, {}},
        {"three planes", {"-p", "3", "-t", "123456789"}, 2, BAD_VALUES, {}},
        {"plane not a number", {"-p", "1x", "-t", "123456789"}, 2, BAD_VALUES, {}},
        {"no arguments", {}, 2, BAD_VALUES, {}},
        {"query first", {"-q", "-p", "7", "-t", "x", "-h"}, 7, "", {"-q"}},
        {"network always 1", {"-n", "5", "-p", "1", "-t", "123456789"}, 7, "",
         {"-n", "1", "-p", "1", "-t", "123456789"}},
        {"help", {"-h", "-p", "9"}, 7, "", {"-h"}},
        {"unknown option", {"-x", "-p", "1", "-t", "123456789"}, 7, "Invalid Parameters\n", {"-h"}},
        {"missing argument", {"-t"}, 7, "Invalid Parameters\n", {"-h"}},
        // Shell syntax in the topology reaches the script as one plain argument.
        {"topology with shell text", {"-p", "2", "-t", "a b';$(id)"}, 7, "",
         {"-n", "1", "-p", "2", "-t", "a b';$(id)"}},
    });
}

// Letters are read one by one and the last wins, so "-qc" gives -c; -h or an unknown letter ends
// the reading. An empty command line asks for help, but a lone word runs nothing and ends with 0.
TEST(Rolepick, OptionsSelectTheScriptArguments)
{
    runCases("rolepick", ROLEPICK, {
        {"no arguments", {}, 7, "Invalid Command Line Option\n", {"-h"}},
        {"last one wins", {"-a", "-r"}, 7, "", {"-r"}},
        {"clustered", {"-qc"}, 7, "", {"-c"}},
        {"each letter a", {"-a"}, 7, "", {"-a"}},
        {"each letter d", {"-d"}, 7, "", {"-d"}},
        {"each letter q", {"-q"}, 7, "", {"-q"}},
        {"each letter v", {"-v"}, 7, "", {"-v"}},
        {"help stops reading", {"-h", "-a"}, 7, "", {"-h"}},
        {"unknown option stops reading", {"-a", "-x", "-r"}, 7, "Invalid Option\n", {"-h"}},
        {"dash ignored", {"-a-"}, 7, "", {"-a"}},
        {"no option at all", {"word"}, 0, "", {}},
    });
}

// A script that cannot be started is a failure with its reason; a script
// that ran gives the program its own status.
TEST(ScriptStarters, ScriptStatusIsPassedOnAndAMissingScriptIsAFailure)
{
    struct Run {
        const char* name;
        const char* tail;   // null: no script installed
        int exitCode;
        const char* err;    // after "planeset: cannot start <script>: ", or ""
    } runs[] = {
        {"missing script", nullptr, 127, "No such file or directory\n"},
        {"script not executable", "", 127, "Permission denied\n"},
        {"script ends 0", "exit 0", 0, ""},
        {"script ends 3", "exit 3", 3, ""},
        {"script killed", "kill -KILL $$", 128 + SIGKILL, ""},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        TempRoot root;
        std::string record = root.at("/tmp/record");
        std::string script = root.at(PLANESET);
        if (r.tail != nullptr) {
            writeScript(root, PLANESET, record, r.tail);
            // Takes back the mode writeScript set. Even root may not execute a file without any
            // execute bit, so the start fails with "Permission denied".
            if (*r.tail == '\0') chmod(script.c_str(), 0644);
        }
        Process p(binDir() + "/planeset", {"-q"});
        EXPECT_EQ(p.wait(), r.exitCode);
        std::string err = *r.err ? "planeset: cannot start " + script + ": " + r.err : "";
        EXPECT_EQ(p.err(), err);
    }
}

TEST(ScriptStarters, SigtermKillsTheRunningScript)
{
    for (const char* program : {"planeset", "rolepick"}) {
        SCOPED_TRACE(program);
        TempRoot root;
        std::string record = root.at("/tmp/record");
        // "exec" turns the shell into sleep under the same process id, so the recorded id is that
        // of the process to be killed.
        writeScript(root, std::string(program) == "planeset" ? PLANESET : ROLEPICK, record,
                    "exec sleep 60");
        Process p(binDir() + "/" + program, {"-q"});
        // The record shows that the script is running; a signal sent earlier could arrive before
        // there is a script to kill.
        ASSERT_TRUE(waitFor([&] { return fileExists(record); }));
        pid_t script = std::stoi(readRun(record).pid);
        // Signal 0 only asks whether the process exists. An ended but unreaped process still
        // counts as existing, so the same call failing below proves the reaping too.
        ASSERT_EQ(kill(script, 0), 0);
        p.signal(SIGTERM);
        // 0 means the program ended by itself; death by the signal would give 128 + 15 = 143.
        EXPECT_EQ(p.wait(), 0);
        // The handler reaped the script before the program ended.
        EXPECT_EQ(kill(script, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(ScriptStarters, WithoutSuperUserRightsNothingRuns)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    for (const char* program : {"planeset", "rolepick"}) {
        SCOPED_TRACE(program);
        TempRoot root;
        // User 65534 must be able to enter the root and, with /tmp opened below, write there.
        // Otherwise a missing record could merely mean that the script had no right to write it.
        chmod(root.dir().c_str(), 0755);
        std::string record = root.at("/tmp/record");
        writeScript(root, std::string(program) == "planeset" ? PLANESET : ROLEPICK, record);
        chmod(root.at("/tmp").c_str(), 0777);
        std::string errFile = root.at("/tmp/err");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A non-root caller of a program that was not installed set-user-id.
            FILE* e = freopen(errFile.c_str(), "w", stderr);
            (void)e;
            // The group goes first, because after setuid the process may no longer change it.
            // Standard error was opened before, still as root.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(99);
            std::string bin = binDir() + "/" + program;
            execl(bin.c_str(), program, "-q", static_cast<char*>(nullptr));
            // _exit leaves the forked copy without running the test program's exit handlers or
            // flushing its buffers a second time.
            _exit(98);   // the unprivileged user cannot reach the program
        }
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        ASSERT_TRUE(WIFEXITED(st));
        // 99 and 98 are the child's own codes, apart from the 1 expected of the program. A skip
        // ends the whole test, including the program not yet tried.
        if (WEXITSTATUS(st) == 99)
            GTEST_SKIP() << "this root cannot change its user id";
        if (WEXITSTATUS(st) == 98)
            GTEST_SKIP() << "user 65534 cannot reach " << binDir() << " (its directories are not "
                         << "open to other users), so the program cannot be run as that user";
        EXPECT_EQ(WEXITSTATUS(st), 1);
        EXPECT_NE(readFile(errFile).find("cannot take the super-user identity"), std::string::npos);
        EXPECT_FALSE(fileExists(record));
    }
}
