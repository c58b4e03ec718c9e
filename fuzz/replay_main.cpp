// Runs a fuzz target over corpus files and folders, so that CTest replays the corpora in every
// build without libFuzzer.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// Hands the bytes of files named on the command line, or found in named folders, to the linked
// fuzz target. replay calls itself for folder entries and returns the number of files run, or -1,
// which main turns into exit status 2. The target's own result is ignored, so it reports a failure
// only by ending the process.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size);

namespace {

bool replay_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

int replay(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return replay_file(path) ? 1 : -1;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent *e = readdir(dir)) {
        // Leaves out . and .., without which the recursion would not end, and hidden files too.
        if (e->d_name[0] == '.') continue;
        const int r = replay(path + "/" + e->d_name);
        if (r < 0) return r;
        count += r;
    }
    closedir(dir);
    return count;
}

} // namespace

int main(int argc, char **argv) {
    int total = 0;
    for (int i = 1; i < argc; ++i) {
        const int n = replay(argv[i]);
        if (n < 0) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        total += n;
    }
    printf("replayed %d inputs\n", total);
    // A run without inputs fails, so an empty corpus cannot pass unnoticed.
    return total > 0 ? 0 : 1;
}
