// The floor of the command's safe copy on POSIX: per image what the copy
// needs and nothing more: the source opened, a copy written unnamed in
// DST (O_TMPFILE) by copy_file_range to the end, linked under a fresh
// short name (linkat, which never replaces a file), one mapping line.
// No checks, no progress line, no options. Built and run by bench/floor.
//
//   floor SRC DST     (SRC: a folder of .jpg images)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string src = argv[1], dst = argv[2];
    ::mkdir(dst.c_str(), 0777);
    const int log = ::open((dst + "/rename.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    DIR* dir = ::opendir(src.c_str());
    if (log < 0 || dir == nullptr) return 1;
    std::mt19937 draw(std::random_device{}());
    char from[4096], to[4096], self[64], line[8192];
    for (const dirent* e; (e = ::readdir(dir)) != nullptr;) {
        const std::size_t n = std::strlen(e->d_name);
        if (n < 4 || std::strcmp(e->d_name + n - 4, ".jpg") != 0) continue;
        std::snprintf(from, sizeof from, "%s/%s", src.c_str(), e->d_name);
        const int in = ::open(from, O_RDONLY | O_CLOEXEC);
        const int out = ::open(dst.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (in < 0 || out < 0) return 1;
        while (::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0) > 0) {
        }
        std::snprintf(to, sizeof to, "%s/%08x.jpg", dst.c_str(), static_cast<unsigned>(draw()));
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", out);
        if (::linkat(out, "", AT_FDCWD, to, AT_EMPTY_PATH) != 0 &&
            ::linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW) != 0) {
            return 1;
        }
        ::close(out);
        ::close(in);
        const int len = std::snprintf(line, sizeof line, "%-30s -> %s\n", e->d_name, to + dst.size() + 1);
        if (::write(log, line, static_cast<std::size_t>(len)) != len) return 1;
    }
    ::closedir(dir);
    return ::close(log) == 0 ? 0 : 1;
}
