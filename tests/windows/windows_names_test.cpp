// aptx-decode.exe with the names that Windows users' folders hold: arguments outside the ANSI
// code page, files opened and replaced by those names, the names printed as they are; and a
// plug-in that cannot be loaded named by its full path with the system's reason.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "windows_test_env.h"

namespace {

std::wstring wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// UTF-8, to compare with what the program prints.
std::string utf8(const std::wstring &w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(size_t(n > 0 ? n - 1 : 0));
    return out;
}

std::vector<uint8_t> read_all(const std::wstring &path) {
    std::vector<uint8_t> bytes;
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

class WindowsNames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (decoder_exe.empty()) GTEST_SKIP() << "no aptx-decode.exe given";
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        dir_ = std::wstring(temp) + L"aptx-names-test\\";
        CreateDirectoryW(dir_.c_str(), nullptr);
        const testing_aptx::Fixture x = load_fixture("aptx-clean");
        for (size_t i = 0; i < x.payloads.size(); ++i) {
            input_bytes_.insert(input_bytes_.end(), x.payloads[i].begin(), x.payloads[i].end());
            want_.insert(want_.end(), x.delivered[i].begin(), x.delivered[i].end());
        }
    }
    void TearDown() override {
        for (const std::wstring &name : made_)
            DeleteFileW((dir_ + name).c_str());
        RemoveDirectoryW(dir_.c_str());
    }
    void make(const std::wstring &name, const std::vector<uint8_t> &bytes) {
        made_.push_back(name);
        FILE *f = _wfopen((dir_ + name).c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // Runs aptx-decode.exe in the folder with `arguments`; its exit code, standard error in `err`.
    DWORD run(const std::wstring &arguments, std::string &err) {
        made_.push_back(L"stderr.txt");
        const std::wstring err_path = dir_ + L"stderr.txt";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE err_file = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                            &inherit, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(err_file, INVALID_HANDLE_VALUE);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = err_file;
        si.hStdError = err_file;
        std::wstring line = L"\"" + wide(decoder_exe) + L"\" " + arguments;
        PROCESS_INFORMATION pi{};
        DWORD code = 9999;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir_.c_str(),
                           &si, &pi)) {
            WaitForSingleObject(pi.hProcess, 60000);
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        CloseHandle(err_file);
        const std::vector<uint8_t> bytes = read_all(err_path);
        err.assign(bytes.begin(), bytes.end());
        return code;
    }

    std::wstring dir_;
    std::vector<std::wstring> made_;
    std::vector<uint8_t> input_bytes_;
    std::vector<int16_t> want_;
};

TEST_F(WindowsNames, DecodesAJapaneseNamedFileToAGreekNamedOutput) {
    const std::wstring in = L"\u97f3\u697d \u30c6\u30b9\u30c8.aptx";            // "ongaku tesuto"
    const std::wstring out = L"\u039c\u03bf\u03c5\u03c3\u03b9\u03ba\u03ae.wav"; // "mousiki"
    make(in, input_bytes_);
    make(out, std::vector<uint8_t>(5000, 'x')); // an old file to replace
    std::string err;
    ASSERT_EQ(run(L"\"" + in + L"\" -o \"" + out + L"\"", err), 0u) << err;
    const std::vector<uint8_t> wav = read_all(dir_ + out);
    ASSERT_EQ(wav.size(), wav_data_at(wav) + 2 * want_.size());
    EXPECT_EQ(wav_samples(wav), want_);
    // The summary names both files as they are, in UTF-8.
    EXPECT_NE(err.find(utf8(in)), std::string::npos) << err;
    EXPECT_NE(err.find(utf8(out)), std::string::npos) << err;
    // Nothing else is left in the folder: the temporary file took the output's name.
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW((dir_ + L"*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int files = 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (FindNextFileW(h, &found));
    FindClose(h);
    EXPECT_EQ(files, 3); // the input, the output and the captured standard error
}

TEST_F(WindowsNames, NamesAPlugInThatDoesNotLoadByItsFullPathWithTheSystemsReason) {
    const std::wstring in = L"\u03b5\u03af\u03c3\u03bf\u03b4\u03bf\u03c2.aptx";
    make(in, input_bytes_);
    std::string err;
    EXPECT_EQ(run(L"--plugin nowhere\\..\\missing\\aptx.dll \"" + in + L"\" -o NUL", err), 4u);
    // The full path tried, in the folder the run started in, cleaned of its "..".
    const std::string full = utf8(dir_) + "missing\\aptx.dll";
    const std::string start = full + ": cannot load the plug-in: ";
    const size_t at = err.find(start);
    ASSERT_NE(at, std::string::npos) << err;
    const size_t number = err.find(" (Windows error 126)", at);
    ASSERT_NE(number, std::string::npos) << err;
    EXPECT_GT(number, at + start.size()) << "no text for the error: " << err;
}

} // namespace
