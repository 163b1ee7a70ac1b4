#include "Ambrel/UI/Shell/RunWindowed.hpp"

#include "Ambrel/UI/Kit/KitStyle.hpp"
#include "Ambrel/UI/Shell/AppShell.hpp"
#include "Ambrel/UIModels/Composer/PastedImageFiles.hpp"

#include <QApplication>
#include <QLocale>

#include <boost/asio/post.hpp>

#include <chrono>

#include <thread>
#include <vector>

namespace Ambrel::UI {

namespace {

void setUpApplication(QApplication& application)
{
    QApplication::setApplicationName(QStringLiteral("Ambrel"));
    // Desktops match the windows to the installed entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("ambrel"));
    QApplication::setStyle(new KitStyle);
    // Numbers and dates read as the English texts around them, whatever the system's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Closing the last window leaves the program running; only the quit road ends it.
    application.setQuitOnLastWindowClosed(false);
}

} // namespace

int runWindowed(int& argc, char** argv, WindowedRun run)
{
    QApplication application(argc, argv);
    setUpApplication(application);
    // Pasted images are kept only for the prompts of about a day.
    asio::post(run.io,
        [] { PastedImageFiles(PastedImageFiles::defaultFolder()).removeOlderThan(std::chrono::hours(24)); });
    std::vector<std::thread> threads;
    int status = 0;
    {
        AppShell shell(run.model, run.io.get_executor(), run.quit, run.defaults, run.localServiceNote);
        run.ready(WindowedHooks{shell.terminator(), shell.shower()});
        for (unsigned index = 0; index < run.ioThreads; ++index)
            threads.emplace_back([&io = run.io] { io.run(); });
        status = QApplication::exec();
    }
    run.io.stop();
    for (auto& thread : threads)
        thread.join();
    return status;
}

} // namespace Ambrel::UI
