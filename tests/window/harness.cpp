/*
 * Runs the program under test on a private Xvfb server, sends it input and tells from screen
 * captures which picture it shows. A Carousel starts the server, connects an X client, launches
 * the program as a child process and returns from its constructor once the picture has changed or
 * the wait for that is over. Each reading goes from a capture to a coarse grid of points, which is
 * compared with the same grid of the reference JPEGs; these are loaded once and shared by the
 * whole test process. Set-up steps and readings that fail throw std::runtime_error, with the
 * child's stderr or the nearest picture in the message where that helps.
 */
#include "harness.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace carousel_e2e {

namespace {

// As it does not return, a function with a result, such as picture(), may end in a call to it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Reads errno as it stands, so call it straight after the call that failed.
std::string errno_text(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// Reads by explicit offset because the child writes through the same open file: a plain read()
// would move the position at which its next output lands. The text can thus be fetched repeatedly
// and while the child runs. A negative descriptor gives empty text, and a read error ends the text
// like the end of the file.
std::string read_whole_fd(int fd) {
    std::string text;
    if (fd < 0) return text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}

}  // namespace

// In C++ the remainder takes the sign of the dividend, so -1 stays -1 after the first %. With 24
// pictures, adding 24 and reducing again gives 23.
int wrap(int index) { return ((index % kFrameCount) + kFrameCount) % kFrameCount; }

// The shorter way round the cycle, with its sign. With 24 pictures, 23 to 0 is wrap(-23) = 1, and
// 0 to 23 is 23, more than 12, hence -1. Exactly half the cycle counts as forward, +12.
int cycle_step(int from, int to) {
    int step = wrap(to - from);
    return step > kFrameCount / 2 ? step - kFrameCount : step;
}

// ---------------------------------------------------------------------------------------------
// ChildProcess

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, int inherit_fd,
                           bool start_stopped) {
    // args[0] is read below, and execve takes it as a path, with no search along PATH.
    if (argv.empty()) fail("ChildProcess: empty command line");
    // Memory files rather than pipes: the child cannot block on output nobody reads, and the text
    // is still there after it ends. The close-on-exec flag drops these descriptors at exec, while
    // the copies made by dup2 stay open.
    stdout_fd_ = memfd_create("child-stdout", MFD_CLOEXEC);
    stderr_fd_ = memfd_create("child-stderr", MFD_CLOEXEC);
    if (stdout_fd_ < 0 || stderr_fd_ < 0) fail(errno_text("memfd_create"));

    // Everything the child needs is built before fork: no allocation between fork and exec.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    // "NAME=value" replaces a variable and a bare "NAME" removes it. The changes apply in order,
    // so the last one for a name wins.
    for (const std::string& change : env) {
        std::string name = change.substr(0, change.find('='));
        std::erase_if(environment, [&](const std::string& entry) {
            // The '=' is part of the comparison, so a change to DISPLAY leaves a variable such as
            // DISPLAY_SIZE alone.
            return entry.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    // These arrays point into the strings of argv and environment, which must stay as they are
    // until exec. Both arrays end with a null pointer, as execve demands.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) fail(errno_text("fork"));
    if (pid_ == 0) {
        // Die with the test process, even when it is killed: no leftover servers or programs.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come. The child then
        // already has another parent and ends itself here.
        if (getppid() != parent) _exit(127);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(stdout_fd_, 1);
        dup2(stderr_fd_, 2);
        // Clears close-on-exec in the child's own table, so this one descriptor outlives exec
        // while the parent's copy keeps its flag.
        if (inherit_fd >= 0) fcntl(inherit_fd, F_SETFD, 0);
        // Stops before exec, so not one instruction of the program has run when the constructor
        // returns.
        if (start_stopped) raise(SIGSTOP);
        execve(args[0], args.data(), envp.data());
        // Reached when execve fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, which must not run twice.
        _exit(127);
    }
    if (start_stopped) {
        int status = 0;
        // WUNTRACED makes waitpid report a stop as well as an end. The loop repeats the wait when
        // a signal interrupts it.
        while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        // Anything but a stop means that the child has ended and is already reaped.
        if (!WIFSTOPPED(status)) {
            status_ = status;
            fail("the child did not stop before starting: " + describe_wait_status(status));
        }
    }
}

// A set status_ means the child has been reaped and its pid may belong to another process by now,
// so no signal is sent. Otherwise SIGKILL ends it even while it is stopped, and the wait leaves no
// zombie behind.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (stderr_fd_ >= 0) close(stderr_fd_);
}

// Polls every 5 ms and keeps the status, because a child can be reaped only once; later calls
// return the kept value. The check comes before the deadline test, so a timeout of 0 still looks
// once. An empty result means the child had not ended in time.
std::optional<int> ChildProcess::wait_for_exit(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            status_ = status;
            break;
        }
        // An interrupted call is tried again; other errors, such as having no such child, throw.
        if (got < 0 && errno != EINTR) fail(errno_text("waitpid"));
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    return status_;
}

// One look without waiting, which also records the status if the child has ended. A stopped child
// counts as running, since this waitpid does not ask for stops.
bool ChildProcess::running() { return !wait_for_exit(0ms); }

// Expects a stopped child and leaves it stopped again. The slice is a lower bound, as the sleep
// may last longer. False means the child has ended, before the slice or during it.
bool ChildProcess::run_slice(Clock::duration slice) {
    if (status_) return false;
    kill(pid_, SIGCONT);
    std::this_thread::sleep_for(slice);
    return pause();
}

bool ChildProcess::pause() {
    if (status_) return false;
    kill(pid_, SIGSTOP);
    int status = 0;
    // kill() returns before the stop is certain, so wait until the kernel reports it; after that
    // the child does nothing until it is continued. The same wait may report the child's end
    // instead, which has to be kept in status_ because it reaps the child.
    while (waitpid(pid_, &status, WUNTRACED) < 0) {
        if (errno != EINTR) fail(errno_text("waitpid"));
    }
    if (WIFSTOPPED(status)) return true;
    status_ = status;
    return false;
}

void ChildProcess::resume() { kill(pid_, SIGCONT); }

void ChildProcess::terminate(Clock::duration grace) {
    if (status_) return;
    kill(pid_, SIGTERM);
    // A stopped process does not act on SIGTERM until it is continued, so SIGCONT has to follow.
    kill(pid_, SIGCONT);
    wait_for_exit(grace);  // the destructor kills it if it is still there
}

std::string ChildProcess::stderr_text() const { return read_whole_fd(stderr_fd_); }

// On Linux, status 256 reads "exited with status 1", and status 9 names signal 9. A stop fits
// neither branch and is given as the raw number.
std::string describe_wait_status(int status) {
    std::ostringstream out;
    if (WIFEXITED(status)) {
        out << "exited with status " << WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out << "killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status))
            << ")";
    } else {
        out << "wait status " << status;
    }
    return out.str();
}

// False for a child that has not ended or was killed by a signal. The exit code is looked at last
// because it has a meaning only after a normal exit.
bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// ---------------------------------------------------------------------------------------------
// VirtualScreen

VirtualScreen::VirtualScreen(int width, int height) : width_(width), height_(height) {
    int fds[2];
    // Both ends close on exec; passing the write end as inherit_fd lets the server keep that one
    // alone.
    if (pipe2(fds, O_CLOEXEC) != 0) fail(errno_text("pipe2"));
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{XVFB_EXE, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp"},
        std::vector<std::string>{}, fds[1]);
    // Without this the test process would itself hold the pipe open, and a server that died early
    // would show as a 30 s wait instead of an end of file.
    close(fds[1]);

    // Xvfb writes its display number, then a newline, once it accepts clients.
    std::string number;
    const auto deadline = Clock::now() + 30s;
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // The time left is worked out anew for each byte, so the 30 s bound the whole number. A
        // timeout and a poll error both leave the loop.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    // Without the newline the number may be cut short, "12" of "123" for instance, so it is
    // refused.
    if (number.empty() || number.back() != '\n') {
        fail("Xvfb did not report a display number; its stderr:\n" + server_->stderr_text());
    }
    number.pop_back();
    display_ = ":" + number;
}

VirtualScreen::~VirtualScreen() {
    // SIGTERM lets Xvfb remove its socket and lock file. If it outlasts the 5 s, the destructor of
    // server_ kills it.
    if (server_) server_->terminate(5s);
}

// ---------------------------------------------------------------------------------------------
// ReferenceFrames

namespace {

// The grid of screen points on which pictures are compared: every 8th pixel each way.
constexpr int kGridStep = 8;
// The points lie at 3, 11, 19 and so on; on 1024 x 768 that makes 128 columns and 96 rows, 12288
// points.
constexpr int kGridOffset = 3;

// Row by row from the top. first_grid_point_at() counts on this order to turn a screen row into an
// index.
std::vector<std::pair<int, int>> grid_points() {
    std::vector<std::pair<int, int>> points;
    for (int y = kGridOffset; y < kAreaHeight; y += kGridStep)
        for (int x = kGridOffset; x < kAreaWidth; x += kGridStep) points.emplace_back(x, y);
    return points;
}

std::vector<std::uint32_t> grid_of(const Screenshot& shot) {
    std::vector<std::uint32_t> values;
    for (auto [x, y] : grid_points()) values.push_back(shot.at(x, y));
    return values;
}

// The index of the first grid point on or below screen row `row`.
std::size_t first_grid_point_at(int row) {
    // Rounds up to the next grid row. For row 100, (100 - 3 + 7) / 8 = 13 grid rows lie above, the
    // last at 99; the next is at 107, and its first index is 13 * 128 = 1664.
    const int rows_above = row <= kGridOffset ? 0 : (row - kGridOffset + kGridStep - 1) / kGridStep;
    const int per_row = (kAreaWidth - kGridOffset + kGridStep - 1) / kGridStep;
    return static_cast<std::size_t>(rows_above * per_row);
}

// Mean absolute difference per colour channel over the grid points from `first` on.
double grid_distance(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                     std::size_t first = 0) {
    // Both lists must have the same length, as lists from grid_of() do, and `first` must lie
    // inside them, since the sum is divided by the points left. The result runs from 0 to 255: a
    // single point 0x102030 against black gives (16 + 32 + 48) / 3 = 32.
    std::uint64_t sum = 0;
    for (std::size_t i = first; i < a.size(); ++i) {
        for (int shift = 0; shift <= 16; shift += 8) {
            int p = static_cast<int>((a[i] >> shift) & 0xff);
            int q = static_cast<int>((b[i] >> shift) & 0xff);
            sum += static_cast<std::uint64_t>(std::abs(p - q));
        }
    }
    return static_cast<double>(sum) / static_cast<double>((a.size() - first) * 3);
}

// The environment's value of `name` if set and not empty, else `fallback`.
std::string from_environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The pictures the program under test carries: the build's; for a program given in
// CAROUSEL_TEST_PROGRAM, those in CAROUSEL_TEST_FRAMES_DIR, or else in the folder "pictures"
// beside that program.
std::string frames_dir() {
    const std::string program = from_environment("CAROUSEL_TEST_PROGRAM", "");
    if (program.empty()) return CAROUSEL_FRAMES_DIR;
    // "/a/b/carousel" gives "/a/b/pictures". Without a slash, find_last_of gives npos, npos + 1
    // wraps to 0, and the folder is "pictures" in the working directory.
    const std::string beside = program.substr(0, program.find_last_of('/') + 1) + "pictures";
    return from_environment("CAROUSEL_TEST_FRAMES_DIR", beside.c_str());
}

// Frames count from 0 and the files from 1: frame 0 is Image1.jpg.
std::string frame_path(int frame) {
    return frames_dir() + "/Image" + std::to_string(frame + 1) + ".jpg";
}

Screenshot decode_jpeg(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open reference picture " + path);
    // The parentheses round the first iterator keep this from being parsed as the declaration of a
    // function.
    std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                            &colorspace) != 0) {
        // The message belongs to the decompressor, so it is copied before tjDestroy.
        std::string why = tjGetErrorStr2(tj);
        tjDestroy(tj);
        fail("cannot read " + path + ": " + why);
    }
    // Grid points are compared at equal coordinates, so a picture of another size could not be
    // matched.
    if (width != kAreaWidth || height != kAreaHeight) {
        tjDestroy(tj);
        fail(path + " is " + std::to_string(width) + "x" + std::to_string(height) +
             ", not 1024x768");
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width * height * 3));
    // The 0 after the width is the row pitch and means rows without padding, which the index 3 * i
    // below relies on.
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) !=
        0) {
        std::string why = tjGetErrorStr2(tj);
        tjDestroy(tj);
        fail("cannot decode " + path + ": " + why);
    }
    tjDestroy(tj);
    Screenshot picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
        // Packs the bytes 0x12, 0x34, 0x56 into 0x123456, the form capture() gives, so both can be
        // compared directly.
        picture.rgb[i] = (std::uint32_t{rgb[3 * i]} << 16) | (std::uint32_t{rgb[3 * i + 1]} << 8) |
                         rgb[3 * i + 2];
    }
    return picture;
}

}  // namespace

ReferenceFrames::ReferenceFrames() {
    for (int i = 0; i < kFrameCount; ++i) {
        // The grid values alone are kept; the full decoded picture is dropped at once.
        samples_.push_back(grid_of(decode_jpeg(frame_path(i))));
    }
    // A match must lie well inside the gap between any two pictures, and between any picture
    // and a black screen (the window before its first paint), whatever the pictures look like.
    double closest = std::numeric_limits<double>::max();
    const std::vector<std::uint32_t> black(samples_[0].size(), 0);
    for (int i = 0; i < kFrameCount; ++i) {
        closest = std::min(closest, grid_distance(samples_[static_cast<std::size_t>(i)], black));
        // Starting at i + 1 compares each pair once and no picture with itself, which would make
        // the smallest distance 0.
        for (int j = i + 1; j < kFrameCount; ++j) {
            closest = std::min(closest, grid_distance(samples_[static_cast<std::size_t>(i)],
                                                      samples_[static_cast<std::size_t>(j)]));
        }
    }
    // If the closest two are 20 apart, the tolerance is 5: a full screen within 5 of one picture
    // is at least 15 away from each other one, so two pictures cannot both match.
    tolerance_ = closest / 4;
}

// Reads and decodes the file on each call, for tests that need every pixel rather than the grid.
Screenshot reference_picture(int frame) { return decode_jpeg(frame_path(frame)); }

std::string program_path() { return from_environment("CAROUSEL_TEST_PROGRAM", CAROUSEL_EXE); }

std::vector<std::string> program_command() {
#ifdef CAROUSEL_LAUNCHER
    // The launcher is then the process that is started, with the program's path as its argument.
    return {CAROUSEL_LAUNCHER, program_path()};
#else
    return {program_path()};
#endif
}

const ReferenceFrames& ReferenceFrames::get() {
    // Built on the first call, which decodes all the pictures, and shared from then on. If the
    // constructor throws, the next call tries again.
    static const ReferenceFrames frames;
    return frames;
}

// Grid points above first_row are left out, so a caller can ignore the top of the screen. The best
// match comes back however poor it is; identify() is what applies the tolerance.
ReferenceFrames::Match ReferenceFrames::nearest(const Screenshot& shot, int first_row) const {
    const std::vector<std::uint32_t> seen = grid_of(shot);
    const std::size_t first = first_grid_point_at(first_row);
    Match match{-1, std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    for (int i = 0; i < kFrameCount; ++i) {
        double d = grid_distance(seen, samples_[static_cast<std::size_t>(i)], first);
        if (d < match.distance) {
            // The old best becomes the runner-up. Distances 9, 4, 6 give 4 as the best with 9
            // behind it, and then 6 replaces the 9.
            match.runner_up = match.distance;
            match.distance = d;
            match.frame = i;
        } else if (d < match.runner_up) {
            match.runner_up = d;
        }
    }
    return match;
}

std::optional<int> ReferenceFrames::identify(const Screenshot& shot, int first_row) const {
    Match match = nearest(shot, first_row);
    if (match.distance <= tolerance_) return match.frame;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// XClient

namespace {

// Windows may vanish between a lookup and the next request (the program replaces its window):
// such errors are expected and only counted, never fatal.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

struct XClient::Impl {
    Display* display = nullptr;
    Window root = 0;
    // Screen reads go through shared memory where the server offers it: a read then costs
    // well under a millisecond instead of ~12 ms through the socket.
    XImage* shm_image = nullptr;
    XShmSegmentInfo shm_segment{};

    // Each early return leaves shm_image null, and capture() then reads through the socket.
    void attach_shared_image() {
        if (!XShmQueryExtension(display)) return;
        const int screen = DefaultScreen(display);
        // Created without pixel memory, because the segment's size depends on bytes_per_line,
        // which is known once the image exists.
        XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                        static_cast<unsigned>(DefaultDepth(display, screen)),
                                        ZPixmap, nullptr, &shm_segment, kAreaWidth, kAreaHeight);
        if (!image) return;
        shm_segment.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line * image->height),
                   IPC_CREAT | 0600);
        if (shm_segment.shmid < 0) {
            XDestroyImage(image);
            return;
        }
        shm_segment.shmaddr = image->data =
            static_cast<char*>(shmat(shm_segment.shmid, nullptr, 0));
        shm_segment.readOnly = False;
        const bool attached = XShmAttach(display, &shm_segment);
        // XShmAttach merely queues the request; the server has to have handled it before the
        // segment is marked for removal.
        XSync(display, False);
        // Marked for removal now, so it goes when both sides have detached, whatever happens.
        shmctl(shm_segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(shm_segment.shmaddr);
            // The memory is unmapped by now, so the image must not refer to it when it is
            // destroyed.
            image->data = nullptr;
            XDestroyImage(image);
            return;
        }
        shm_image = image;
    }

    // False creates an atom that does not exist yet, so a name no client has used is no error.
    Atom atom(const char* name) { return XInternAtom(display, name, False); }

    // Copies a property out as bytes. Empty optional means the window or the property is missing;
    // a property of another type than asked for gives an empty vector, so callers check format and
    // size too. The length limit counts 32-bit units, so 1 << 16 reads at most 262144 bytes of
    // property data.
    std::optional<std::vector<unsigned char>> property(Window w, Atom name, Atom type,
                                                       int* format_out, Atom* type_out) {
        Atom actual_type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, w, name, 0, 1 << 16, False, type, &actual_type, &format,
                               &count, &after, &data) != Success ||
            actual_type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        // Xlib hands 32-bit items out as longs.
        std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        std::vector<unsigned char> bytes(data, data + count * item);
        XFree(data);
        if (format_out) *format_out = format;
        if (type_out) *type_out = actual_type;
        return bytes;
    }
};

XClient::XClient(const std::string& display) : impl_(std::make_unique<Impl>()) {
    // Set before the connection is opened and valid for the whole process: Xlib's default handler
    // would end the test program on the first error.
    XSetErrorHandler(ignore_x_error);
    impl_->display = XOpenDisplay(display.c_str());
    if (!impl_->display) fail("cannot open X display " + display);
    impl_->root = DefaultRootWindow(impl_->display);
    int event_base, error_base, major, minor;
    // Keys, clicks and pointer moves are all sent through XTest, so without it the client is of no
    // use.
    if (!XTestQueryExtension(impl_->display, &event_base, &error_base, &major, &minor)) {
        fail("the X server has no XTest extension");
    }
    impl_->attach_shared_image();
}

XClient::~XClient() {
    // The server lets go of the segment first, and the sync makes sure it has; then this side
    // unmaps it, and the connection closes last.
    if (impl_->shm_image) {
        XShmDetach(impl_->display, &impl_->shm_segment);
        XSync(impl_->display, False);
        shmdt(impl_->shm_segment.shmaddr);
        impl_->shm_image->data = nullptr;
        XDestroyImage(impl_->shm_image);
    }
    if (impl_->display) XCloseDisplay(impl_->display);
}

// Returns once the server has handled all this client has sent. It does not wait for the program
// to react.
void XClient::sync() { XSync(impl_->display, False); }

// Looks at the direct children of the root window and prefers one that names `pid` as its owner.
// Without viewable_only, a window that exists but is not yet mapped is found too, which the
// constructor of Carousel uses to notice the window early.
std::optional<unsigned long> XClient::find_window(pid_t pid, bool viewable_only) {
    Display* d = impl_->display;
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, impl_->root, &root_return, &parent_return, &children, &count)) {
        return std::nullopt;
    }
    std::vector<Window> viewable;
    std::optional<unsigned long> by_pid;
    const Atom pid_atom = impl_->atom("_NET_WM_PID");
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.c_class != InputOutput) continue;
        if (a.map_state == IsViewable) {
            viewable.push_back(children[i]);
        } else if (viewable_only) {
            continue;
        }
        int format = 0;
        auto value = impl_->property(children[i], pid_atom, XA_CARDINAL, &format, nullptr);
        // The size check also covers a property of another type, which comes back without data.
        if (value && format == 32 && value->size() >= sizeof(long)) {
            long owner;
            std::memcpy(&owner, value->data(), sizeof owner);
            // A later match replaces an earlier one. XQueryTree lists children from bottom to top,
            // so the topmost of several windows is chosen.
            if (owner == pid) by_pid = children[i];
        }
    }
    if (children) XFree(children);
    if (by_pid) return by_pid;
    // A window may carry no pid or another one. If it is the single viewable window on this
    // private screen it is taken anyway; with two or more there is no telling, and nothing is
    // returned.
    if (viewable_only && viewable.size() == 1) return viewable.front();
    return std::nullopt;
}

XClient::Geometry XClient::geometry(unsigned long window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(impl_->display, window, &a)) fail("window vanished");
    int x = 0, y = 0;
    Window child;
    // The attributes give the position relative to the parent window, so the window's own corner
    // is translated to root coordinates.
    XTranslateCoordinates(impl_->display, window, impl_->root, 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height, a.border_width};
}

std::optional<std::string> XClient::text_property(unsigned long window, const char* name) {
    int format = 0;
    // Any type is accepted, so both STRING and UTF8_STRING properties can be read; format 8 then
    // makes sure the data is bytes.
    auto bytes = impl_->property(window, impl_->atom(name), AnyPropertyType, &format, nullptr);
    if (!bytes || format != 8) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::vector<std::string> XClient::atom_list_property(unsigned long window, const char* name) {
    int format = 0;
    auto bytes = impl_->property(window, impl_->atom(name), XA_ATOM, &format, nullptr);
    std::vector<std::string> names;
    if (!bytes || format != 32) return names;
    // Steps by the size of a long, the form in which Xlib stores each 32-bit atom.
    for (std::size_t i = 0; i + sizeof(long) <= bytes->size(); i += sizeof(long)) {
        long atom;
        std::memcpy(&atom, bytes->data() + i, sizeof atom);
        char* text = XGetAtomName(impl_->display, static_cast<Atom>(atom));
        // An atom without a name keeps its place in the list as "?".
        names.emplace_back(text ? text : "?");
        if (text) XFree(text);
    }
    return names;
}

unsigned long XClient::focus() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(impl_->display, &w, &revert);
    return w;
}

void XClient::set_focus(unsigned long window) {
    // The server refuses a window that is not viewable, and the error handler swallows that error,
    // so the caller must pass a viewable one.
    XSetInputFocus(impl_->display, window, RevertToParent, CurrentTime);
    XSync(impl_->display, False);
}

// Climbs from the window towards the root. A window counts as inside itself; the root as
// `ancestor` gives false, because the loop stops on reaching it. A window that vanishes on the way
// gives false too.
bool XClient::is_inside(unsigned long window, unsigned long ancestor) {
    Window w = window;
    while (w != 0 && w != impl_->root) {
        if (w == ancestor) return true;
        Window root_return, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(impl_->display, w, &root_return, &parent, &children, &count)) return false;
        if (children) XFree(children);
        w = parent;
    }
    return false;
}

// Copies an area of 1024 x 768 pixels from (left, top) of the root window, which has to lie wholly
// on the screen. The shared image is used again by the next capture, so the result gets its own
// pixels.
Screenshot XClient::capture(int left, int top) {
    XImage* image = impl_->shm_image;
    if (image) {
        if (!XShmGetImage(impl_->display, impl_->root, image, left, top, AllPlanes)) {
            fail("XShmGetImage failed");
        }
    } else {
        image = XGetImage(impl_->display, impl_->root, left, top, kAreaWidth, kAreaHeight,
                          AllPlanes, ZPixmap);
        if (!image) fail("XGetImage failed");
    }
    // With these masks and this byte order a pixel 0x123456 lies in memory as 56 34 12 and a spare
    // byte, so on a little-endian machine whole rows can be copied without taking channels apart.
    const bool known_layout = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                              image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                              image->byte_order == LSBFirst;
    Screenshot shot;
    if (known_layout) {
        shot.width = kAreaWidth;
        shot.height = kAreaHeight;
        shot.rgb.resize(static_cast<std::size_t>(kAreaWidth * kAreaHeight));
        for (int y = 0; y < kAreaHeight; ++y) {
            const char* row = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
            std::uint32_t* out = &shot.rgb[static_cast<std::size_t>(y * kAreaWidth)];
            // Row by row, since bytes_per_line may be larger than the visible row.
            std::memcpy(out, row, kAreaWidth * 4);
            // Clears the spare top byte, whose content is undefined; otherwise equal colours could
            // compare as different.
            for (int x = 0; x < kAreaWidth; ++x) out[x] &= 0xffffff;
        }
    }
    const int bits = image->bits_per_pixel;
    // Freed before the layout check can throw. The number of bits is saved above because the
    // message still needs it.
    if (image != impl_->shm_image) XDestroyImage(image);
    if (!known_layout) {
        fail("unexpected screen pixel layout (" + std::to_string(bits) + " bits per pixel)");
    }
    return shot;
}

namespace {

// The keysym of the printable character `c`.
unsigned long keysym_of(char c) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    if (c < 0x20 || c > 0x7e) fail(std::string("type: not a printable character: ") + c);
    // Printable ASCII characters are their own X keysyms.
    return static_cast<unsigned long>(c);
}

// Sends the press and release of the key of `keysym`, with Shift if the keymap needs it,
// without waiting for the server.
void send_key(Display* d, unsigned long keysym) {
    KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0) fail("no key gives keysym " + std::to_string(keysym));
    bool shift;
    // Level 0 is the key alone and level 1 the key with Shift: on a usual keymap 'a' is found at
    // level 0 and 'A' at level 1 of the same key.
    if (XkbKeycodeToKeysym(d, code, 0, 0) == keysym) {
        shift = false;
    } else if (XkbKeycodeToKeysym(d, code, 0, 1) == keysym) {
        shift = true;
    } else {
        fail("keysym " + std::to_string(keysym) + " needs more than Shift on this keymap");
    }
    KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
    // Shift goes down before the key and up after it, so the key is read as shifted and no later
    // key is.
    if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
}

}  // namespace

void XClient::type(char c) { press_key(keysym_of(c)); }

void XClient::press_key(unsigned long keysym) {
    send_key(impl_->display, keysym);
    XSync(impl_->display, False);
}

void XClient::move_pointer(int x, int y) {
    // Screen -1 means the screen the pointer is on; x and y are absolute positions there.
    XTestFakeMotionEvent(impl_->display, -1, x, y, CurrentTime);
    XSync(impl_->display, False);
}

// Syncs once after the whole burst instead of after each input, so that the program can find
// several events waiting at the same time. An entry with key 0 is a pointer move to its x and y.
void XClient::send_together(const std::vector<Input>& burst) {
    for (const Input& input : burst) {
        if (input.key != 0) {
            send_key(impl_->display, keysym_of(input.key));
        } else {
            XTestFakeMotionEvent(impl_->display, -1, input.x, input.y, CurrentTime);
        }
    }
    XSync(impl_->display, False);
}

std::pair<int, int> XClient::pointer() {
    Window root_return, child;
    int x = 0, y = 0, wx, wy;
    unsigned int mask;
    XQueryPointer(impl_->display, impl_->root, &root_return, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

// Press and release go out back to back, at wherever the pointer is; move it first.
void XClient::click(int button) {
    XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), False, CurrentTime);
    XSync(impl_->display, False);
}

// Asks in the way a window manager does, so the program itself decides how to end; the connection
// is not cut.
void XClient::request_close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = impl_->atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(impl_->atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window, whatever
    // events it has selected.
    XSendEvent(impl_->display, window, False, NoEventMask, &event);
    XSync(impl_->display, False);
}

// ---------------------------------------------------------------------------------------------
// Sequences

std::vector<int> distinct_frames(const std::vector<Sample>& samples) {
    // Drops repeats that follow one another, not later returns: 3 3 4 4 3 becomes 3 4 3.
    std::vector<int> frames;
    for (const Sample& s : samples) {
        if (frames.empty() || frames.back() != s.frame) frames.push_back(s.frame);
    }
    return frames;
}

// n frames give n - 1 steps, and none or one gives an empty list. With 24 pictures, 22 23 0 gives
// 1 1.
std::vector<int> steps_between(const std::vector<int>& frames) {
    std::vector<int> steps;
    for (std::size_t i = 1; i < frames.size(); ++i)
        steps.push_back(cycle_step(frames[i - 1], frames[i]));
    return steps;
}

std::string describe(const std::vector<int>& values) {
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
    out << "]";
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// Carousel

Carousel::Carousel(Start start) {
    // Fetched first, so that decoding the pictures does not use up the 30 s the program has to
    // start.
    const ReferenceFrames& frames = ReferenceFrames::get();
    screen_ = std::make_unique<VirtualScreen>();
    x_ = std::make_unique<XClient>(screen_->display());
    // Off the window, so that the window does not appear under the pointer (which would set
    // the pace from the pointer's position).
    x_->move_pointer(screen_->width() - 8, screen_->height() - 8);
    const bool stepped = start != Start::kFree;
    bool focus_pending = start == Start::kSingleSteppedFocused;
    // While the program is stopped: the focus events wait for its next pump, which the loading
    // sequence runs, so what they bring is undone when loading ends.
    const auto focus_once_viewable = [&] {
        // Called in each round until the window is found, then does nothing; the focus is set
        // once.
        if (!focus_pending) return;
        if (auto w = x_->find_window(program_->pid())) {
            x_->set_focus(*w);
            focus_pending = false;
        }
    };
    program_ = std::make_unique<ChildProcess>(
        program_command(),
        std::vector<std::string>{"DISPLAY=" + screen_->display(), "WAYLAND_DISPLAY",
                                 "SDL_VIDEODRIVER"},
        -1, stepped);

    const auto deadline = Clock::now() + 30s;
    if (stepped) {
        // Nothing can be drawn before the window exists: long slices until then.
        while (!x_->find_window(program_->pid(), false) && Clock::now() < deadline) {
            program_->run_slice(2ms);
            if (!program_->running()) break;
        }
    }
    while (first_frame_ < 0) {
        focus_once_viewable();
        if (stepped) {
            // Short slices: showing a picture ends in a round trip to the server, and the next
            // one takes far longer than a slice to prepare, so no picture is missed.
            program_->run_slice(100us);
            std::this_thread::sleep_for(1ms);  // let the server take in what was sent
            x_->sync();
        }
        // running() also records the exit status, so the *wait_for_exit(0ms) below has a value to
        // read.
        if (!program_->running()) {
            fail("the program ended before showing a picture: " +
                 describe_wait_status(*program_->wait_for_exit(0ms)) + "; its stderr:\n" +
                 program_->stderr_text());
        }
        if (Clock::now() > deadline) {
            auto match = frames.nearest(x_->capture());
            fail("no picture on the screen 30 s after start (nearest: picture " +
                 std::to_string(match.frame) + " at distance " + std::to_string(match.distance) +
                 ", tolerance " + std::to_string(frames.tolerance()) + ")");
        }
        Screenshot shot = x_->capture();
        auto at = Clock::now();
        // A black or half-drawn screen lies outside the tolerance and gives no frame, so the loop
        // goes on.
        if (auto frame = frames.identify(shot)) {
            first_frame_ = *frame;
            opening_.push_back({at, *frame});
        } else if (!stepped) {
            std::this_thread::sleep_for(2ms);
        }
    }
    // The window may have become viewable during the very round that showed the first picture;
    // this is the last chance before the program runs freely.
    focus_once_viewable();
    if (stepped) program_->resume();
    // Input handled while the pictures load is undone when loading ends (the start values
    // are set then), so wait for the first pass of the loop, which changes the picture.
    wait_for_change(first_frame_, 10s, &opening_);
    // The window itself must be there too.
    while (!x_->find_window(program_->pid())) {
        // Still the deadline set at the start, so the window has no extra 30 s of its own.
        if (Clock::now() > deadline) fail("the program shows pictures but has no window");
        std::this_thread::sleep_for(5ms);
    }
}

Carousel::~Carousel() = default;

// Looks the window up on each call instead of keeping the id, since the program may replace its
// window; the 5 s bridge the gap between the old one and the new.
unsigned long Carousel::window() {
    const auto deadline = Clock::now() + 5s;
    for (;;) {
        if (auto w = x_->find_window(program_->pid())) return *w;
        if (Clock::now() > deadline) fail("the program has no viewable window");
        std::this_thread::sleep_for(10ms);
    }
}

// Readings a picture may take to appear whole. Wine copies a window to the X server later and
// in more pieces than a native client does; its build asks for more.
#ifndef CAROUSEL_SCREEN_READ_ATTEMPTS
#define CAROUSEL_SCREEN_READ_ATTEMPTS 4
#endif

int Carousel::picture() {
    const ReferenceFrames& frames = ReferenceFrames::get();
    ReferenceFrames::Match match{};
    for (int attempt = 0; attempt < CAROUSEL_SCREEN_READ_ATTEMPTS; ++attempt) {
        Screenshot shot = x_->capture();
        match = frames.nearest(shot);
        // A capture can catch a picture half drawn, so a miss is read again after 5 ms; a lasting
        // miss is an error, thrown below.
        if (match.distance <= frames.tolerance()) return match.frame;
        std::this_thread::sleep_for(5ms);
    }
    // The state tells a program that ended from one that runs but shows something else.
    std::string state = program_->running()
                            ? std::string("the program still runs")
                            : "the program " + describe_wait_status(*program_->wait_for_exit(0ms));
    fail("the screen shows none of the 24 pictures (nearest: picture " +
         std::to_string(match.frame) + " at mean difference " + std::to_string(match.distance) +
         ", tolerance " + std::to_string(frames.tolerance()) + "); " + state);
}

// Keeps the starts of two readings at least kReadingInterval apart. The time is taken before the
// capture, so its cost counts towards the interval, and a late reading is not followed by a burst
// to catch up.
int Carousel::next_reading() {
    std::this_thread::sleep_until(last_reading_ + kReadingInterval);
    last_reading_ = Clock::now();
    return picture();
}

std::vector<Sample> Carousel::sample_for(Clock::duration span) {
    std::vector<Sample> samples;
    const auto end = Clock::now() + span;
    // Reads at least once, even for a span of 0, so the result has a last element.
    do {
        int frame = next_reading();
        samples.push_back({Clock::now(), frame});
    } while (Clock::now() < end);
    return samples;
}

// Returns once the same picture has been read for `quiet` without a break, and throws if that has
// not happened by the timeout. Readings go to `log`, if given, after success alone and behind what
// it already holds.
int Carousel::settle(Clock::duration quiet, Clock::duration timeout, std::vector<Sample>* log) {
    const auto deadline = Clock::now() + timeout;
    std::vector<Sample> samples{{Clock::now(), picture()}};
    auto since = samples.back().at;
    for (;;) {
        // Braces evaluate from left to right, so the time is taken before the wait and the
        // reading.
        samples.push_back({Clock::now(), next_reading()});
        const Sample& now = samples.back();
        if (now.frame != samples[samples.size() - 2].frame) {
            // The quiet time starts anew at each change. With quiet at 600 ms and a change read at
            // 1.0 s, the first unchanged reading stamped 1.6 s or later ends the wait.
            since = now.at;
        } else if (now.at - since >= quiet) {
            break;
        }
        // Tested after the rest check, so a rest reached on the last reading still counts.
        if (now.at > deadline) {
            std::vector<int> seen = distinct_frames(samples);
            if (seen.size() > 40) seen.erase(seen.begin(), seen.end() - 40);
            fail("the pictures did not come to rest within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                 " s; " + std::to_string(samples.size()) +
                 " readings, the last pictures seen: " + describe(seen));
        }
    }
    if (log) log->insert(log->end(), samples.begin(), samples.end());
    return samples.back().frame;
}

// Returns `from` itself when the time runs out, without throwing, so callers compare the result.
// Each reading goes to the log, the unchanged ones included.
int Carousel::wait_for_change(int from, Clock::duration timeout, std::vector<Sample>* log) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int now = next_reading();
        if (log) log->push_back({Clock::now(), now});
        if (now != from || Clock::now() > deadline) return now;
    }
}

// `from` must be the picture shown before the key. A key without effect returns it after the wait;
// otherwise the result is the picture at which the movement ends.
int Carousel::after_key(char c, int from) {
    x_->type(c);
    if (wait_for_change(from) == from) return from;
    return settle();
}

// Records 300 ms before the key as well, so that the log shows the movement that '/' ends. The log
// is filled after settle() succeeds, and the result is the picture at rest.
int Carousel::stop(std::vector<Sample>* log) {
    std::vector<Sample> samples = sample_for(300ms);
    x_->type('/');
    settle(600ms, 8s, &samples);
    if (log) log->insert(log->end(), samples.begin(), samples.end());
    return samples.back().frame;
}

}  // namespace carousel_e2e
