/*
 * Drives `FileChooserPortal::choose` against a scripted portal on a private session bus. Every
 * case starts its own portal process and bus connection, asks one question and waits until a
 * callback has run. It then counts both callbacks, and where the portal was available it reads
 * back the request the script printed as a line of JSON and compares it with the question.
 */
#include "Ambrel/UI/Kit/FileChooserPortal.hpp"
#include "Platform/ChildProcess.hpp"
#include "PrivateBus.hpp"
#include "TestSupport.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace Ambrel::UI;

namespace {

// fake_portal.py on the test's own session bus, answering each question with `folder`; a
// silent one answers nothing at all.
Platform::ChildProcess fakePortal(std::optional<std::string> folder, bool silent = false)
{
    // Without a folder the script gets no `--folder` argument, which is the case of a portal that
    // has no file chooser; that differs from "-", which makes it answer with a cancel.
    std::vector<std::string> arguments{TestSupport::fixturePath("fake_portal.py").string()};
    if (folder)
        arguments.insert(arguments.end(), {"--folder", *folder});
    if (silent)
        arguments.push_back("--silent");
    // The output is a pipe because both the "ready" line and the printed request are read from it.
    Platform::ChildProcess portal(Platform::ChildProcessOptions{"/usr/bin/python3", std::move(arguments),
        std::nullopt, std::nullopt, Platform::ChildStream::Null, Platform::ChildStream::Pipe,
        Platform::ChildStream::Inherit});
    // Waiting here keeps the test from asking before the portal is on the bus.
    TestSupport::readUntil(portal.output().get(), "ready\n");
    return portal;
}

} // namespace

// The portal is asked for folders (one or several) or filtered files, modal over the window, from
// the starting folder and with the confirming word; its choice, a cancel, a portal without a file
// chooser and one that never answers are each told their own way, and only once.
TEST(FileChooserPortal, AsksForAFolderOverTheWindowAndTellsEachEnding)
{
    TestSupport::PrivateBus bus(TestSupport::BusRole::Session);
    // `available` tells which callback is due. A cancel counts as an answer with an empty
    // `chosen`, while a missing chooser and a silent portal go to the other callback.
    const struct {
        const char* what;
        std::optional<std::string> answer;
        bool several;
        bool files;
        bool silent;
        bool available;
        std::vector<std::filesystem::path> chosen;
    } cases[] = {
        {"chosen", "/srv/my projects/api", false, false, false, true, {"/srv/my projects/api"}},
        {"several may be", "/srv/web", true, false, false, true, {"/srv/web"}},
        {"a file", "/srv/disk.tvm", false, true, false, true, {"/srv/disk.tvm"}},
        {"cancelled", "-", false, false, false, true, {}},
        {"no file chooser", std::nullopt, false, false, false, false, {}},
        // Well before the bus's own 25 s.
        {"no answer", "/srv/web", false, false, true, false, {}},
    };
    int connection = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto portal = fakePortal(each.answer, each.silent);
        // Qt keeps bus connections by name and hands back the existing one for a name in use, so
        // each case takes a new one: portal1 to portal6.
        const QString name = QStringLiteral("portal%1").arg(++connection);
        QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), name);
        ASSERT_TRUE(session.isConnected());
        QObject receiver;
        int answers = 0, unavailable = 0;
        std::vector<std::filesystem::path> chosen;
        FileChooserPortal::Question question{"Choose a project folder", "Choose Project", "/srv", "x11:1a", each.several};
        if (each.files) {
            question.files = true;
            question.filters = {{"Tart VM archives", {"*.tvm"}}, {"All files", {"*"}}};
        }
        FileChooserPortal::choose(session, question, &receiver,
            [&](const std::vector<std::filesystem::path>& folders) {
                ++answers;
                chosen = folders;
            },
            [&] { ++unavailable; });
        // Either callback ends the wait. The silent case must therefore give up by itself within
        // these 10 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers + unavailable > 0; }, 10'000));
        // One more round of events lets a second callback that is already queued run, so the exact
        // counts below would notice it.
        QCoreApplication::processEvents();
        EXPECT_EQ(answers, each.available ? 1 : 0);
        EXPECT_EQ(unavailable, each.available ? 0 : 1);
        EXPECT_EQ(chosen, each.chosen);
        if (each.available) {
            const auto asked = QJsonDocument::fromJson(
                QByteArray::fromStdString(TestSupport::readUntil(portal.output().get(), "\n"))).object();
            EXPECT_EQ(asked["parent_window"].toString(), "x11:1a");
            EXPECT_EQ(asked["title"].toString(), "Choose a project folder");
            const QJsonObject options = asked["options"].toObject();
            // Folders and files exclude each other: a question for files must not set `directory`.
            EXPECT_EQ(options["directory"].toBool(), !each.files);
            const QJsonArray filters = options["filters"].toArray();
            // A filter is a name followed by a list of kind and pattern pairs, so the first one
            // reads ["Tart VM archives", [[0, "*.tvm"]]], and the chained indexes walk down to the
            // 0 and the pattern.
            if (each.files) {
                ASSERT_EQ(filters.size(), 2);
                EXPECT_EQ(filters[0].toArray()[0].toString(), "Tart VM archives");
                EXPECT_EQ(filters[0].toArray()[1].toArray()[0].toArray()[0].toInt(), 0) << "a glob";
                EXPECT_EQ(filters[0].toArray()[1].toArray()[0].toArray()[1].toString(), "*.tvm");
            } else {
                EXPECT_TRUE(filters.isEmpty());
            }
            EXPECT_EQ(options["multiple"].toBool(), each.several);
            EXPECT_TRUE(options["modal"].toBool());
            EXPECT_EQ(options["accept_label"].toString(), "Choose Project");
            EXPECT_EQ(options["current_folder"].toString(), "/srv");
        }
        // Qt holds the connection under its name even after `session` goes out of scope, so it has
        // to be released by name.
        QDBusConnection::disconnectFromBus(name);
    }
}
