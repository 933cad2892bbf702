#include "modules/image/imageguard.h"

#include "modules/image/diskfull.h"

#include <mutex>
#include <shared_mutex>

// GLib names a struct member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

namespace imageguard {

namespace {

// Thrown through an operation's frames to run it again alone; not a
// std::exception, so the operation's own handlers let it pass.
struct RunAlone
{
};

enum class Mode { Outside, Shared, Alone };

thread_local Mode t_mode = Mode::Outside;
thread_local QString t_in;
thread_local QString t_out;

// Readers pass the gate on their way in; a thread that waits to run alone
// holds it, so a stream of new operations cannot keep it waiting.
std::mutex g_gate;
std::shared_mutex g_lock;

QString diskFull()
{
    return ::diskFullText(t_out);
}

struct ModeReset
{
    ~ModeReset()
    {
        t_mode = Mode::Outside;
        t_in.clear();
        t_out.clear();
    }
};

} // namespace

bool run(const QString &inPath, const QString &outPath, const std::function<bool()> &op)
{
    if (t_mode != Mode::Outside)
        return op();
    t_in = inPath;
    t_out = outPath;
    {
        {
            std::lock_guard gate(g_gate);
            g_lock.lock_shared();
        }
        std::shared_lock lock(g_lock, std::adopt_lock);
        ModeReset reset;
        t_mode = Mode::Shared;
        try {
            return op();
        } catch (const RunAlone &) {
        }
    }
    std::lock_guard gate(g_gate);
    std::unique_lock lock(g_lock);
    ModeReset reset;
    t_in = inPath;
    t_out = outPath;
    t_mode = Mode::Alone;
    vips_error_clear();
    const bool ok = op();
    vips_error_clear();
    return ok;
}

QString reason(const std::exception &e)
{
    const bool library = dynamic_cast<const vips::VError *>(&e) != nullptr;
    if (library && t_mode == Mode::Shared)
        throw RunAlone{};
    QString text = QString::fromUtf8(e.what()).trimmed();
    text.replace(QLatin1Char('\n'), QStringLiteral("; "));
    if (library && t_mode == Mode::Alone)
        vips_error_clear();
    // Texts without a cause: an empty library buffer, a failed write's
    // errno of -1, Qt's writer without a reason.
    if (text.isEmpty() || text.contains(QLatin1String("Unknown error"))) {
        const QString full = diskFull();
        if (!full.isEmpty())
            text = full;
        else if (text.isEmpty())
            text = QStringLiteral("the image library failed without giving a reason");
    }
    if (!t_in.isEmpty() && !text.contains(t_in))
        text = t_in + QStringLiteral(": ") + text;
    return text;
}

bool runsAlone()
{
    return t_mode == Mode::Alone;
}

} // namespace imageguard
