// The session bus: when there is one to reach, and that the program never
// starts one of its own.
#include "platform/sessionbus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

namespace {

// Sets or clears one variable for the life of the object.
class EnvVar
{
public:
    EnvVar(const char *name, std::optional<QByteArray> value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        set(value);
    }
    ~EnvVar() { set(m_old); }

private:
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }
    const char *m_name;
    std::optional<QByteArray> m_old;
};

} // namespace

TEST(SessionBus, ReachableOnlyWhenNamedOrItsSocketExists)
{
    QTemporaryDir withBus;
    QTemporaryDir withoutBus;
    ASSERT_TRUE(withBus.isValid() && withoutBus.isValid());
    {
        QFile socket(withBus.filePath(QStringLiteral("bus")));
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    }
    struct Row {
        std::optional<QByteArray> address;
        std::optional<QByteArray> runtime;
        bool reachable;
        // The variable while a guard lives.
        std::optional<QByteArray> guarded;
    };
    const QByteArray busDir = withBus.path().toUtf8();
    const QByteArray emptyDir = withoutBus.path().toUtf8();
    const std::vector<Row> rows{
        {QByteArray("unix:path=/run/user/1000/bus"), std::nullopt, true, QByteArray("unix:path=/run/user/1000/bus")},
        {std::nullopt, busDir, true, std::nullopt},
        {QByteArray(""), busDir, true, QByteArray("")},
        {std::nullopt, emptyDir, false, QByteArray("disabled:")},
        {std::nullopt, std::nullopt, false, QByteArray("disabled:")},
        {QByteArray(""), QByteArray(""), false, QByteArray("disabled:")},
        // Turned off by the user: left exactly so.
        {QByteArray("disabled:"), busDir, false, QByteArray("disabled:")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("address ") + (row.address ? row.address->constData() : "(unset)") + ", runtime "
                     + (row.runtime ? row.runtime->constData() : "(unset)"));
        EnvVar address("DBUS_SESSION_BUS_ADDRESS", row.address);
        EnvVar runtime("XDG_RUNTIME_DIR", row.runtime);
        EXPECT_EQ(sessionBusReachable(), row.reachable);
        {
            NoOwnSessionBus guard;
            EXPECT_EQ(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), row.guarded.has_value());
            if (row.guarded) {
                EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), *row.guarded);
            }
            EXPECT_EQ(sessionBusReachable(), row.reachable);
            if (row.reachable) {
                EXPECT_FALSE(guard.active());
            }
            guard.release();
            guard.release();
            // Given back as it was, whether released or ended.
            EXPECT_EQ(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), row.address.has_value());
            if (row.address) {
                EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), *row.address);
            }
        }
        EXPECT_EQ(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), row.address.has_value());
        EXPECT_EQ(sessionBusReachable(), row.reachable);
    }
}

// Connects to the session bus once, under the guard when asked, when run as
// the child of the test below, and prints why it could not; libdbus reads
// the bus address once per process, so each case runs in a process of its
// own.
TEST(SessionBus, ChildConnectsOnce)
{
    const QByteArray mode = qgetenv("KA_TEST_BUS_CHILD");
    if (mode.isEmpty())
        GTEST_SKIP() << "runs as a child of GuardedConnectionStartsNoBus";
    std::optional<NoOwnSessionBus> guard;
    if (mode == "guarded")
        guard.emplace();
    const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("ka-test"));
    EXPECT_FALSE(bus.isConnected());
    std::printf("why: %s\n", qPrintable(bus.lastError().message()));
    QDBusConnection::disconnectFromBus(QStringLiteral("ka-test"));
}

// With no bus to reach, connecting starts one through dbus-launch; under the
// guard it tries nothing. Where the system has no dbus-launch, a stand-in on
// PATH tells whether one ran.
TEST(SessionBus, GuardedConnectionStartsNoBus)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString launcher = dir.filePath(QStringLiteral("dbus-launch"));
    {
        QFile f(launcher);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\ntouch '" + marker + "'\nexit 1\n").toUtf8());
    }
    QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // What the child said about its failed connection.
    const auto runChild = [&](const char *mode) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), dir.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        // libdbus starts a bus only for an X display; there is none at this
        // one, so a real dbus-launch fails too.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4321"));
        env.insert(QStringLiteral("KA_TEST_BUS_CHILD"), QString::fromLatin1(mode));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SessionBus.ChildConnectsOnce")});
        EXPECT_TRUE(child.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        const qsizetype at = out.indexOf(QStringLiteral("why: "));
        return at < 0 ? QString() : out.mid(at + 5).section(QLatin1Char('\n'), 0, 0);
    };

    const QString plain = runChild("plain");
    if (!QFile::exists(marker) && !plain.contains(QLatin1String("launch")))
        GTEST_SKIP() << "this libdbus does not start a bus of its own: " << plain.toStdString();
    QFile::remove(marker);
    const QString guarded = runChild("guarded");
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(guarded.contains(QLatin1String("launch"))) << guarded.toStdString();
}
