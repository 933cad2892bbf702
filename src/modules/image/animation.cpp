#include "modules/image/imagejobs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <optional>

#include "modules/functions.h"
#include "modules/image/diskfull.h"
#include "modules/images.h"
#include "modules/media.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

namespace {

constexpr int ANIMATION_TIMEOUT_MS = 1800 * 1000;

QString tail(const QByteArray &err)
{
    // "convert-im6.q16: <words> `file' @ error/jpeg.c/ReadJPEGImage/1107." says
    // <words> `file': the program's name and its source place go.
    static const QRegularExpression program(QStringLiteral("^[A-Za-z][\\w.-]*: "));
    static const QRegularExpression place(QStringLiteral("\\s*@ (?:error|warning|fatal)/\\S+$"));
    QStringList lines;
    for (QString line : reportText(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line.remove(program).remove(place);
        line = line.trimmed();
        if (!line.isEmpty() && !lines.contains(line))
            lines << line;
    }
    return lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QStringLiteral(" | "));
}

// ImageMagick's report in the user's words: the names handed to it (the
// temporary output, links and converted frames) become the files they
// stand for.
QString userNames(QString text, const QList<QPair<QString, QString>> &names)
{
    for (const auto &[handed, user] : names)
        if (!handed.isEmpty() && handed != user)
            text.replace(handed, user);
    return text;
}

} // namespace

QStringList animationArgs(const QStringList &inPaths, const QString &outArg, const QString &width,
                          const QString &height, const QString &delay, const QString &loop)
{
    const QString size = width + QLatin1Char('x') + height;
    QStringList args{QStringLiteral("-background"), QStringLiteral("none"), QStringLiteral("-dispose"),
                     QStringLiteral("background"), QStringLiteral("-size"), size,
                     // The delay is in milliseconds: ticks of 1/1000 s.
                     QStringLiteral("-delay"), delay + QStringLiteral("x1000"), QStringLiteral("-loop"), loop};
    for (const QString &p : inPaths)
        args << argPath(p);
    // Photos upright as their EXIF orientation shows them; then no profile
    // or tag is carried over (ImageMagick writes an empty animated WebP for
    // frames with a profile).
    args << QStringLiteral("-auto-orient") << QStringLiteral("-strip");
    // "-size" sizes vector inputs only; raster frames are fitted here, each
    // inside the frame size and centred on a canvas of exactly that size
    // (transparent where the format has transparency).
    args << QStringLiteral("-resize") << size << QStringLiteral("-gravity") << QStringLiteral("center")
         << QStringLiteral("-extent") << size << QStringLiteral("+repage");
    if (outArg.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive)) {
        // A GIF pixel is opaque or clear: partly clear pixels are blended on
        // white (colours of a copy flattened on white, in the shape of any
        // alpha above 0), never dropped.
        args << QStringLiteral("(") << QStringLiteral("-clone") << QStringLiteral("0--1") << QStringLiteral("-background")
             << QStringLiteral("white") << QStringLiteral("-alpha") << QStringLiteral("remove") << QStringLiteral(")")
             << QStringLiteral("-channel") << QStringLiteral("A") << QStringLiteral("-threshold") << QStringLiteral("0")
             << QStringLiteral("+channel") << QStringLiteral("null:") << QStringLiteral("-insert")
             << QString::number(inPaths.size()) << QStringLiteral("-compose") << QStringLiteral("SrcIn")
             << QStringLiteral("-layers") << QStringLiteral("composite") << QStringLiteral("-background")
             << QStringLiteral("none");
    }
    args << outArg;
    return args;
}

namespace {

const QString ANIMATION_PREFIX = QStringLiteral("Convert images to animation image: ");

bool failed(const QString &why)
{
    logError(ANIMATION_PREFIX + why);
    return false;
}

// The frame size, delay and loop count as the caller gave them, trimmed.
struct FrameOptions
{
    QString width;
    QString height;
    QString delay;
    QString loop;
};

FrameOptions frameOptions(const OrderedMap &option)
{
    auto text = [&](const char *key) { return option.value(QString::fromLatin1(key)).toString().trimmed(); };
    return {text("width"), text("height"), text("delay"), text("loop")};
}

// A whole number from `min` to 99999, written without a "+".
bool wholeNumber(const QString &s, qint64 min)
{
    const auto v = py::toInt(s);
    return v && *v >= min && *v <= 99999 && !s.startsWith(QLatin1Char('+'));
}

// Why the options or the list of inputs cannot make an animation, "" when
// they can.
QString requestFault(const FrameOptions &o, const QStringList &inPaths)
{
    if (!wholeNumber(o.width, 1))
        return QStringLiteral("the frame width is not a whole number from 1 to 99999: ") + py::repr(o.width);
    if (!wholeNumber(o.height, 1))
        return QStringLiteral("the frame height is not a whole number from 1 to 99999: ") + py::repr(o.height);
    if (!wholeNumber(o.delay, 0))
        return QStringLiteral("the delay is not a whole number of milliseconds: ") + py::repr(o.delay);
    if (!wholeNumber(o.loop, 0))
        return QStringLiteral("the loop count is not a whole number: ") + py::repr(o.loop);
    if (inPaths.isEmpty())
        return QStringLiteral("no images");
    return {};
}

// Every input is read through first: ImageMagick would take a cut file for
// a whole one, or fail without naming it. "" when all are sound, with the
// ones whose colours need their profile in `toSrgb`; else why not.
QString unreadableInput(const QStringList &inPaths, QSet<QString> *toSrgb)
{
    for (const QString &p : inPaths) {
        if (!QFileInfo(p).isFile())
            return QStringLiteral("no such file: ") + p;
    }
    for (const QString &p : inPaths) {
        bool convert = false;
        if (const QString why = readAnimationFrame(p, &convert); !why.isEmpty())
            return why;
        if (convert)
            toSrgb->insert(p);
    }
    return {};
}

// The inputs as ImageMagick is given them, in order. One whose colours need
// its profile goes in converted to sRGB, which ImageMagick would leave out;
// ImageMagick may read "[...]" in a name as a choice of frames, so such an
// input goes in under a plain name, a link to the file. Both lie in a
// temporary folder made on first need.
class HandedInputs
{
public:
    // Adds inPath: "" on success, else why not.
    QString add(const QString &inPath, bool toSrgb)
    {
        if (toSrgb)
            return addConverted(inPath);
        if (!inPath.contains(QLatin1Char('[')) && !inPath.contains(QLatin1Char(']'))) {
            m_args << inPath;
            return {};
        }
        return addLink(inPath);
    }

    const QStringList &args() const { return m_args; }

private:
    JournaledTempDir &folder()
    {
        if (!m_folder)
            m_folder.emplace(QDir::tempPath(), QStringLiteral("frames"), QStringLiteral("katmp"));
        return *m_folder;
    }

    // The folder's next name, numbered by the input's place, with `ext`.
    QString nextName(const QString &ext)
    {
        const QString number = QStringLiteral("%1").arg(m_args.size(), 5, 10, QLatin1Char('0'));
        return QDir(folder().path()).filePath(QStringLiteral("frame") + number + ext);
    }

    QString addConverted(const QString &inPath)
    {
        const QString frame = nextName(QStringLiteral(".tif"));
        const QString why = folder().isValid() ? srgbAnimationFrame(inPath, frame) : folder().errorString();
        if (!why.isEmpty())
            return QStringLiteral("cannot convert the colours of ") + inPath + QStringLiteral(": ") + why;
        m_args << frame;
        return {};
    }

    QString addLink(const QString &inPath)
    {
        QString ext = py::suffix(inPath);
        static const QRegularExpression plain(QStringLiteral("^\\.[A-Za-z0-9]{1,8}$"));
        if (!plain.match(ext).hasMatch())
            ext.clear();
        const QString link = nextName(ext);
        if (!folder().isValid() || !QFile::link(QFileInfo(inPath).absoluteFilePath(), link))
            return QStringLiteral("cannot make a link to ") + inPath + QStringLiteral(" in ") + folder().path();
        m_args << link;
        return {};
    }

    std::optional<JournaledTempDir> m_folder;
    QStringList m_args;
};

// The output as ImageMagick is given it: "%" in a name is a frame-number
// pattern to it.
QString magickOutArg(const QString &path)
{
    QString arg = argPath(path);
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return arg;
}

ProcResult runMagick(const QStringList &args, const QString &written)
{
    ProcOptions opt;
    opt.timeoutMs = ANIMATION_TIMEOUT_MS;
    opt.outputs << written;
    return runProcess(MAGICK, args, opt);
}

// The names handed to ImageMagick, each with the file it stands for.
QList<QPair<QString, QString>> handedNames(const QStringList &inPaths, const QStringList &inArgs,
                                           const QString &outArg, const QString &written, const QString &outPath)
{
    QList<QPair<QString, QString>> names{{outArg, outPath}, {written, outPath}};
    for (qsizetype i = 0; i < inArgs.size(); ++i)
        names.append({inArgs[i], inPaths[i]});
    return names;
}

// Why ImageMagick failed, in the user's words; a full disk is added, as
// ImageMagick says only that it could not write.
QString magickFailure(const ProcResult &r, const QList<QPair<QString, QString>> &names, const QString &outPath)
{
    QString why = userNames(tail(r.err), names);
    if (why.isEmpty())
        why = QStringLiteral("ImageMagick failed (%1) without saying why, writing ").arg(r.describe()) + outPath;
    if (const QString full = diskFullText(outPath); !full.isEmpty()) {
        while (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        why += QStringLiteral(": ") + full;
    }
    return why;
}

} // namespace

bool images2animation(const QStringList &inPaths, const QString &outPath, const OrderedMap &option)
{
    logInfo(QStringLiteral("Start images to gif."));
    const FrameOptions frames = frameOptions(option);
    QSet<QString> toSrgb;
    QString why = requestFault(frames, inPaths);
    if (why.isEmpty())
        why = unreadableInput(inPaths, &toSrgb);
    if (!why.isEmpty())
        return failed(why);

    // Written under a temporary name and renamed only after a good run.
    SideFile side(outPath);
    if (!side.isValid())
        return failed(side.errorString());
    const QString outArg = magickOutArg(side.path());
    HandedInputs inputs;
    for (const QString &p : inPaths) {
        if (const QString fault = inputs.add(p, toSrgb.contains(p)); !fault.isEmpty())
            return failed(fault);
    }
    const QStringList args =
        animationArgs(inputs.args(), outArg, frames.width, frames.height, frames.delay, frames.loop);
    logInfo(QStringLiteral("The full command: ") + (QStringList{MAGICK} + args).join(QLatin1Char(' ')));

    const ProcResult r = runMagick(args, side.path());
    if (!r.started || r.timedOut)
        return failed(r.describe());
    logInfo(QStringLiteral("Images to gif return code: ") + QString::number(r.exitCode));
    if (!r.ok())
        return failed(magickFailure(r, handedNames(inPaths, inputs.args(), outArg, side.path(), outPath), outPath));
    if (QFileInfo(side.path()).size() <= 0) {
        const QString full = diskFullText(outPath);
        return failed(QStringLiteral("no output was written: ") + (full.isEmpty() ? outPath : full));
    }
    if (!side.commit())
        return failed(side.errorString());
    return true;
}
