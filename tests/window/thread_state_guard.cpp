// Preloaded into the program by the window tests (LD_PRELOAD): ends it at once, with one line
// on stderr and SIGABRT, when it changes the environment or the locale while it has more than
// one thread. glibc's setenv may move the environment array and free the old one while another
// thread walks it in getenv (libjpeg-turbo, SDL, Xlib and libdbus all call getenv from
// whatever thread they run on); setlocale is not safe beside threads either. Such a fault
// crashes a start only now and then; this guard fails the start every time.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// The threads of this process, counted in /proc/self/task (no allocation, no stdio).
int thread_count() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

void say(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Aborts when more than one thread runs: `call` names what was called, `what` its argument.
void check(const char* call, const char* what) {
    const int threads = thread_count();
    if (threads <= 1) return;
    char digits[16];
    int at = sizeof digits;
    digits[--at] = 0;
    for (int n = threads; n > 0 && at > 0; n /= 10) digits[--at] = static_cast<char>('0' + n % 10);
    say("thread_state_guard: ");
    say(call);
    say("(");
    say(what != nullptr ? what : "");
    say(") while the process has ");
    say(digits + at);
    say(" threads\n");
    std::abort();
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) {
    check("setenv", name);
    static const auto real = next<int (*)(const char*, const char*, int)>("setenv");
    return real(name, value, overwrite);
}

int unsetenv(const char* name) {
    check("unsetenv", name);
    static const auto real = next<int (*)(const char*)>("unsetenv");
    return real(name);
}

int putenv(char* text) {
    check("putenv", text);
    static const auto real = next<int (*)(char*)>("putenv");
    return real(text);
}

int clearenv() {
    check("clearenv", "");
    static const auto real = next<int (*)()>("clearenv");
    return real();
}

// Only a change: asking for the current locale (a null `locale`) is harmless.
char* setlocale(int category, const char* locale) {
    if (locale != nullptr) check("setlocale", locale);
    static const auto real = next<char* (*)(int, const char*)>("setlocale");
    return real(category, locale);
}

}  // extern "C"
