/*
 * Gives tests a scratch directory tree, runs the simulator palsim and the daemon tkrd as child
 * processes in it, and watches them from outside. A TempRoot comes first, because it sets the
 * LUMO_ROOT that children inherit and holds the files they share. Process starts a program with
 * its output sent to files; Palsim waits for a ready file and learns the control port from it,
 * after which commands travel as single text lines over TCP. Progress is observed by polling files
 * or replies through waitFor. SimRun and FabricRun combine these pieces in the order they need.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace lumotest {

// LUMO_ROOT is set for the whole test process, so two roots alive at once must be destroyed in
// reverse order for the old value to come back.
TempRoot::TempRoot()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumo-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = buf.data();
    for (const char* d : {"/var/lumo/log", "/opt/lumo/data", "/opt/lumo/bin", "/tmp"})
        fs::create_directories(root + d);
    if (const char* old = std::getenv("LUMO_ROOT")) {
        hadOld = true;
        oldRoot = old;
    }
    setenv("LUMO_ROOT", root.c_str(), 1);
}

TempRoot::~TempRoot()
{
    if (hadOld)
        setenv("LUMO_ROOT", oldRoot.c_str(), 1);
    else
        unsetenv("LUMO_ROOT");
    // The error_code form reports a file system error instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(root, ec);
}

// Binding to port 0 makes the kernel choose a port, and getsockname tells which. The socket is
// closed before returning so that the caller can bind the number itself; nothing reserves it in
// between.
int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("no free port");
    }
    int p = ntohs(a.sin_port);
    close(fd);
    return p;
}

// Opens a fresh connection for one command and returns the reply without its newline. Failures
// come back as text starting with "error" rather than as exceptions, so callers check the reply.
std::string controlLine(int port, const std::string& line)
{
    // Close-on-exec keeps this socket out of programs started by a Process in the meantime.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return "error connect";
    }
    std::string out = line + "\n";
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        close(fd);
        return "error write";
    }
    std::string reply;
    char c;
    // The five seconds apply to each byte, not to the whole reply. A timeout or a closed
    // connection also ends the loop, so the result may be partial or empty.
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') reply += c;
    close(fd);
    return reply;
}

// Does not throw when the port cannot be had; the outcome is left in ok. A wanted port of 0 is
// replaced by a free one, which port then holds.
Listener::Listener(int wanted) : port(wanted)
{
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets the bind succeed while old connections on the same port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (port == 0) port = freePort();
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0;
}

Listener::~Listener()
{
    if (fd >= 0)
        close(fd);
}

std::string switchesOnlyFabric(const std::string& path)
{
    std::istringstream in(readFile(path));
    std::string out, line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match at the start of the line alone, so this is a prefix
        // test.
        if (line.rfind("cec ", 0) == 0 || line.rfind("csp ", 0) == 0 || line.rfind("adapter ", 0) == 0) continue;
        // Cable lines without a colon stay in the fabric.
        if (line.rfind("cable ", 0) == 0 && line.find(':') != std::string::npos) continue;
        out += line + "\n";
    }
    return out;
}

namespace {

// The fabric file with `cecKeys` appended to every cec line.
std::string withCecKeys(const std::string& path, const std::string& cecKeys, const std::string& absent)
{
    std::istringstream in(readFile(path));
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("cec ", 0) == 0) line += cecKeys;
        // The match is on the whole line and comes after the keys were added, so to name a cec
        // line, absent has to include those keys.
        if (!absent.empty() && line == absent) line += " present=0";
        out += line + "\n";
    }
    return out;
}

}  // namespace

std::string startedCecsFabric(const std::string& path, const std::string& absent)
{
    return withCecKeys(path, " sysinfo=224", absent);
}

std::string bootingCecsFabric(const std::string& path) { return withCecKeys(path, " sysinfo=160 autoboot=1", ""); }

std::vector<std::string> wordsOf(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// A file that cannot be opened reads as an empty string. The polling helpers rely on this, since
// they may look before the file exists.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    // Creates missing parent directories, so callers can name a path in a fresh root directly.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa".
size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // An empty search text would be found at every position without moving p forward, and the loop
    // would not end.
    if (what.empty()) return 0;
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
}

// The key includes its equals sign, as in "grants=". For " grants=3" the number starts after the
// blank and the key, giving 3; a missing key gives -1.
int simField(const std::string& answer, const std::string& key)
{
    // The leading blank stops the key from matching the tail of a longer one, and also means that
    // a field at the very start of the answer is not found.
    const size_t at = answer.find(" " + key);
    return at == std::string::npos ? -1 : std::stoi(answer.substr(at + 1 + key.size()));
}

bool everyWindowEnded(const std::string& answer)
{
    const int grants = simField(answer, "grants=");
    // The test for grants >= 0 matters: with both fields missing, -1 would equal -1 and pass as
    // finished.
    return answer.find("window=closed") != std::string::npos && grants >= 0 && simField(answer, "ends=") == grants;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// The condition is tried before the clock is looked at, so it runs at least once even with a zero
// limit, and once more after the last sleep.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit)
{
    return waitFor([&] { return readFile(path).find(text) != std::string::npos; }, limit);
}

std::string binDir()
{
    const char* d = std::getenv("LUMO_BIN_DIR");
    return d ? d : ".";
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& workDir,
                 const std::string& logDir)
{
    std::string dir = logDir;
    if (dir.empty()) {
        const char* r = std::getenv("LUMO_ROOT");
        dir = r ? std::string(r) + "/tmp" : "/tmp";
    }
    // The counter together with the process id gives each Process of this test run its own pair of
    // output files, even when the same program is started twice.
    static int serial = 0;
    std::string stem = dir + "/proc-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    outPath = stem + ".out";
    errPath = stem + ".err";

    std::vector<std::string> argvS;
    argvS.push_back(program);
    argvS.insert(argvS.end(), args.begin(), args.end());

    child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // Runs in the child, so the test's own environment stays as it is. Variables not listed in
        // env are inherited.
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(126);
        // Opened after the chdir, while the parent reads the same names from its own directory; a
        // caller that passes workDir therefore needs an absolute log directory.
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = open("/dev/null", O_RDONLY);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        if (n >= 0) dup2(n, 0);
        std::vector<char*> argv;
        for (auto& s : argvS)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so program must be a usable path. It returns on failure
        // alone, and then _exit ends the child with 127 without running the exit handlers copied
        // from the test.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

// Kills a child that is still running, so a failed test leaves none behind; the waitpid then
// collects it so that no zombie remains.
Process::~Process()
{
    if (child > 0 && !reaped) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

bool Process::running()
{
    if (reaped)
        return false;
    int st;
    pid_t r = waitpid(child, &st, WNOHANG);
    if (r == child) {
        // waitpid hands out the exit status once, so it is stored here for wait() to decode later.
        reaped = true;
        status = st;
        return false;
    }
    return true;
}

void Process::signal(int sig)
{
    // Once the child has been reaped, its process id may belong to another process.
    if (!reaped)
        kill(child, sig);
}

// Gives the exit code, or 128 plus the signal number, so a SIGKILL shows as 137. On a timeout it
// gives -1 and leaves the child running.
int Process::wait(std::chrono::milliseconds limit)
{
    if (!waitFor([this] { return !running(); }, limit))
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string Process::out() const { return readFile(outPath); }
std::string Process::err() const { return readFile(errPath); }

namespace {

bool stampAt(const std::string& t, size_t i)
{
    // A 0 stands for any digit and the other characters for themselves. The trailing blank belongs
    // to the stamp, which makes 18 characters.
    static const char shape[] = "00/00/00 00:00:00 ";
    if (t.size() - i < sizeof shape - 1)
        return false;
    for (size_t k = 0; k < sizeof shape - 1; ++k) {
        char c = t[i + k];
        if (shape[k] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[k])
            return false;
    }
    return true;
}

// Matches t from i against p from j. {T} takes one time stamp, {*} takes any run of characters
// including none, and the rest must be equal. For "ab1" and "a{*}1" the wildcard first tries the
// empty run, fails on b, then takes b and succeeds.
bool likeFrom(const std::string& t, size_t i, const std::string& p, size_t j)
{
    while (j < p.size()) {
        if (p.compare(j, 3, "{*}") == 0) {
            // k may reach t.size() so that a {*} at the end of the pattern can take all the
            // remaining text.
            for (size_t k = i; k <= t.size(); ++k)
                if (likeFrom(t, k, p, j + 3))
                    return true;
            return false;
        }
        if (p.compare(j, 3, "{T}") == 0) {
            if (!stampAt(t, i))
                return false;
            // This is the length of the shape in stampAt; the two must change together.
            i += 18;
            j += 3;
            continue;
        }
        if (i >= t.size() || t[i] != p[j])
            return false;
        ++i;
        ++j;
    }
    // Text left over after the pattern is a mismatch, so a pattern for part of a text needs {*} at
    // its end.
    return i == t.size();
}

}  // namespace

bool likeText(const std::string& text, const std::string& pattern)
{
    return likeFrom(text, 0, pattern, 0);
}

std::string simControl(int controlPort, const std::string& line)
{
    std::string reply = controlLine(controlPort, line);
    // Turns silence into an error text, so a caller never has to tell an empty reply from a good
    // one.
    return reply.empty() ? "error no reply" : reply;
}

Palsim::Palsim(const TempRoot& root, const std::string& fabricText, int wantPort)
{
    port = wantPort ? wantPort : freePort();
    std::string fab = root.at("/tmp/palsim.fab");
    std::string readyFile = root.at("/tmp/palsim.ready");
    // A ready file left by an earlier simulator in the same root would end the wait below at once
    // and supply the old control port.
    std::remove(readyFile.c_str());
    writeFile(fab, fabricText);
    proc = std::make_unique<Process>(binDir() + "/palsim",
                                     std::vector<std::string>{"--fabric", fab, "--port", std::to_string(port),
                                                              "--ready-file", readyFile},
                                     std::map<std::string, std::string>{}, "", root.at("/tmp"));
    ready = waitForText(readyFile, "palsim ready");
    if (ready) {
        std::string r = readFile(readyFile);
        // The number follows "control=", which is 8 characters long. If the simulator does not get
        // ready, ready stays false and this is skipped, so callers test ready before sending
        // commands.
        controlPort = std::stoi(r.substr(r.find("control=") + 8));
    }
}

int Palsim::count(const std::string& key) const
{
    std::string r = cmd("query count " + key);
    // The count is the last word of the reply: "ok x 12" gives 12. A reply that does not begin
    // with "ok " gives -1.
    size_t sp = r.rfind(' ');
    return r.compare(0, 3, "ok ") == 0 ? std::stoi(r.substr(sp + 1)) : -1;
}

// Takes all the CECs through the start together: a step's alert goes to each of them, and the next
// step waits until the log shows the step done for all. Returns an empty string on success,
// otherwise a text saying where it stopped.
std::string bootCecsByEvents(const Palsim& sim, const std::string& initLog, const std::vector<std::string>& cecs)
{
    // Each step's event (none for the first: the start asks), then what the
    // daemon logs once each CEC's is handled.
    const struct {
        int alert;
        const char* done;
    } steps[] = {
        {0, "CSPInit::GetCspSysInfoResp: CEC state change UNKNOWN -> INITIAL\n"},
        {1, "TKR_Init::SMAConfigured: CEC state change UNKNOWN -> SMAS_CONFIGD\n"},
        {5, "CSPInit::TableCloseResp: CSPInit state change CSP_INIT_IN_PROGRESS -> CSP_WAIT_FOR_READY\n"},
        {6, "CSPInit::EndDownload: CEC state change DOWNLOAD -> TABLES_LOCKED\n"},
        {7, "CSPInit::IPL_Ready: CSPInit state change CSP_WAIT_FOR_READY -> CSP_INIT\n"},
    };
    for (const auto& st : steps) {
        // A service processor ends its window once the console has ended
        // its own: the route tables are written in the window too.
        if (st.alert == 6) {
            for (const std::string& cec : cecs) {
                // Declared outside the lambda so that the failure message can show the last answer
                // seen.
                std::string q;
                if (!waitFor([&] {
                        q = sim.cmd("query cec " + cec);
                        return q.find("window=closed") != std::string::npos;
                    }, std::chrono::seconds(60)))
                    return "the console kept the window of " + cec + " open: " + q;
            }
        }
        for (const std::string& cec : cecs) {
            if (st.alert == 0) break;
            const std::string push = "async csp cec=" + cec + " alert=" + std::to_string(st.alert);
            const std::string r = sim.cmd(push);
            if (r.compare(0, 2, "ok") != 0) return push + ": " + r;
        }
        // The whole log is counted and must match exactly: two CECs need two lines. initLog must
        // therefore hold no such lines from an earlier start, and an extra line makes the step
        // time out.
        if (!waitFor([&] { return countOf(readFile(initLog), st.done) == cecs.size(); }, std::chrono::seconds(60)))
            return std::string("not logged for every CEC: ") + st.done;
    }
    return "";
}

std::unique_ptr<Process> startTkrd(const TempRoot& root, int palundPort, const std::string& workDir,
                                   const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& extraEnv)
{
    std::map<std::string, std::string> env{
        {"LUMO_ROOT", root.dir()}, {"PALUND_PORT", std::to_string(palundPort)}, {"TZ", "UTC"}};
    // Applied after the defaults, so a caller can override these, for example TZ.
    for (const auto& kv : extraEnv) env[kv.first] = kv.second;
    return std::make_unique<Process>(binDir() + "/tkrd", args, env, workDir, root.dir());
}

SimRun::SimRun(const std::string& fabricText, const std::string& kavuconfig)
{
    // Written before the simulator is created below, so the file is in place from the start of the
    // run.
    if (!kavuconfig.empty()) writeFile(root.at("/opt/lumo/data/kavuconfig.def"), kavuconfig);
    sim = std::make_unique<Palsim>(root, fabricText);
    port = sim->port;
    controlPort = sim->controlPort;
    simReady = sim->ready;
    mkdir(work().c_str(), 0755);
}

FabricRun::FabricRun(const std::string& fabricText, const std::string& intended,
                     const std::function<void(FabricRun&)>& beforeStart)
    : sim(root, fabricText)
{
    // Without a simulator no daemon is started, so a test must check sim.ready before it calls
    // stop().
    if (!sim.ready) return;
    if (!intended.empty()) writeFile(root.at("/opt/lumo/data/tkrSwConfig"), intended + "\n");
    mkdir(root.at("/tmp/work").c_str(), 0755);
    // The last chance to change files or the simulator before the daemon runs; the root, the
    // configuration and the work directory already exist.
    if (beforeStart) beforeStart(*this);
    tkrd = startTkrd(root, sim.port, root.at("/tmp/work"), {}, {{"TKR_EXT_PORT", std::to_string(extPort)}});
}

std::vector<std::string> FabricRun::adapterStatuses(int frame, int cage)
{
    std::map<std::string, std::string> env = {
        {"LUMO_ROOT", root.dir()}, {"TKR_EXT_PORT", std::to_string(extPort)}, {"TZ", "UTC"}};
    Process p(binDir() + "/netpoke", {"dump", "-d"}, env, root.at("/tmp"), root.dir() + "/tmp");
    p.wait(std::chrono::seconds(60));
    std::vector<std::string> out;
    std::istringstream in(p.out());
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> v = wordsOf(line);
        // Words 0 and 1 are compared with the frame and cage, word 2 tells switch chips from the
        // rest, and word 7 is the status returned. Lines with fewer than eight words are passed
        // over.
        if (v.size() >= 8 && v[0] == std::to_string(frame) && v[1] == std::to_string(cage) && v[2] != "SW_CHIP")
            out.push_back(v[7]);
    }
    return out;
}

// Returns the daemon's exit code as Process::wait gives it, or -1 if it is still running after 90
// seconds.
int FabricRun::stop()
{
    tkrd->signal(SIGINT);
    // Requests in flight at the signal expire first.
    return tkrd->wait(std::chrono::seconds(90));
}

}  // namespace lumotest
