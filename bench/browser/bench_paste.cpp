// File browser paste benchmark, run by hand (under Xvfb, or with
// QT_QPA_PLATFORM=offscreen):
//   bench_paste [folder] [gigabytes] [dense megabytes]
// (a new folder under /tmp, 2 GB and 512 MB by default).
//
// Writes a sparse file of the given size (1 MB of data every 256 MB, the
// rest holes) and a dense file, copies both through the browser window as a
// user does (selection, Copy, into the target folder, Paste, Yes) and prints:
// - how long the Paste press kept the window's thread, and the whole paste;
// - the ticks of a 10 ms timer on the window's thread while the paste ran,
//   and the longest gap between two of them;
// - the space the copies take on disk beside their sources, and whether
//   their bytes are the same.
// A picture of the window in the middle of the paste goes to the folder.
#include "browser/browser_IOS.h"
#include "catalogue/UnitLang.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::uint64_t OnDisk(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_blocks) * 512 : 0;
}

bool WriteSparse(const fs::path& file, std::uint64_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    std::vector<char> block(1 << 20);
    for (std::uint64_t at = 0; ok && at + block.size() <= size; at += std::uint64_t{256} << 20) {
        std::fill(block.begin(), block.end(), static_cast<char>('a' + (at >> 28) % 26));
        ok = ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) ==
             static_cast<ssize_t>(block.size());
    }
    return ::close(fd) == 0 && ok;
}

bool WriteDense(const fs::path& file, std::uint64_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    std::vector<char> block(1 << 20);
    std::uint32_t x = 12345;
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < size; done += block.size()) {
        for (char& c : block)
            c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
        ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    }
    return ::close(fd) == 0 && ok;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> ba(8 << 20), bb(8 << 20);
    while (same) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

} // namespace

int main(int argc, char** argv) {
    fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("bench_paste_" + std::to_string(::getpid()));
    const double gigabytes = argc > 2 ? std::atof(argv[2]) : 2.0;
    const double denseMb = argc > 3 ? std::atof(argv[3]) : 512.0;
    const auto sparseSize = static_cast<std::uint64_t>(gigabytes * (1 << 30));
    const auto denseSize = static_cast<std::uint64_t>(denseMb * (1 << 20));

    fs::create_directories(folder / "from");
    fs::create_directories(folder / "to");
    const fs::path sparse = folder / "from" / "scans.pdf";
    const fs::path dense = folder / "from" / "takes.pdf";
    if (!WriteSparse(sparse, sparseSize) || !WriteDense(dense, denseSize)) {
        std::fprintf(stderr, "cannot write the files in %s\n", folder.c_str());
        return 1;
    }
    ::sync();

    QApplication app(argc, argv);
    SetDefaultLanguage();
    auto responder = std::make_shared<Dialogs::ScriptedResponder>();
    responder->answer = Dialogs::Answer::Yes;
    Dialogs::SetResponder(responder);
    QWidget mainStandIn;
    TFormBrowserIos form;
    form.MainForm = &mainStandIn;
    CurrentPath = (folder / "from").u16string();
    form.show();
    app.processEvents();

    form.ButtonSelectionClick();
    for (int row = 0; row < static_cast<int>(form.browserItem.size()); ++row)
        form.StringGrid1CellClick(0, row);
    form.ButtonCutOrCopyClick(form.ButtonCopy);
    CurrentPath = (folder / "to").u16string();
    form.TotalWork(CurrentPath, true);

    QElapsedTimer clock;
    std::vector<qint64> ticks;
    std::size_t pictureTick = 0; // the gap after it is the picture's, not the paste's
    qint64 pictureTime = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ticks.push_back(clock.elapsed());
        if (ticks.size() == 5 && form.Pasting) {
            pictureTick = ticks.size() - 1;
            form.grab().save(QString::fromStdString((folder / "during.png").string()));
            pictureTime = clock.elapsed() - ticks.back();
        }
    });
    clock.start();
    timer.start();
    form.ButtonPasteClick();
    const qint64 pressHeld = clock.elapsed();
    while (form.Pasting)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 total = clock.elapsed();
    timer.stop();

    qint64 longestGap = ticks.empty() ? total : ticks.front();
    for (std::size_t i = 1; i < ticks.size(); ++i)
        if (pictureTime == 0 || i - 1 != pictureTick)
            longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
    longestGap = std::max(longestGap, total - (ticks.empty() ? 0 : ticks.back()));

    std::printf("sparse file %.2f GB, dense file %.0f MB, in %s\n", gigabytes, denseMb,
                folder.c_str());
    std::printf("Paste press held the window: %lld ms; whole paste: %lld ms\n",
                static_cast<long long>(pressHeld), static_cast<long long>(total));
    std::printf("10 ms timer during the paste: %zu ticks, longest gap %lld ms", ticks.size(),
                static_cast<long long>(longestGap));
    if (pictureTime > 0)
        std::printf(" (besides %lld ms taking the picture)", static_cast<long long>(pictureTime));
    std::printf("\n");
    for (const fs::path& source : {sparse, dense}) {
        const fs::path copy = folder / "to" / source.filename();
        std::printf("%s: source %.1f MB on disk, copy %.1f MB on disk, bytes %s\n",
                    source.filename().c_str(), OnDisk(source) / 1048576.0, OnDisk(copy) / 1048576.0,
                    SameBytes(source, copy) ? "equal" : "DIFFER");
    }
    for (const QString& message : responder->messages)
        std::printf("notice: %s\n", message.toUtf8().constData());
    return 0;
}
