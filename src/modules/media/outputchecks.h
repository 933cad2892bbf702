// The checks a job's written output passes before it takes its final name:
// its length against what its inputs declare, and a compression's size
// against its input's.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <nlohmann/json.hpp>

// A check of a job's written output, before it takes its final name: true
// when it is good; a failing check logs why.
using OutputCheck = std::function<bool(const QString &written)>;

// What the video and audio of a probed file last; the container's length
// less its start time when no stream says.
double mappedSeconds(const nlohmann::ordered_json &probe);

// What an output may lack of an input: less than a second, and of an input
// shorter than two seconds less than half of it (what encoders add or drop,
// priming and resampling, is a fraction of a second). True when `got`
// seconds of the `want` an input declares or holds fall short of that.
bool lengthFallsShort(double want, double got);
// Why an output falls short of an input, naming the input as given:
// "<input> gives 11.9 s of the 16.2 s it declares; it is cut short or
// damaged" ("it holds" where the length was measured), with what ffmpeg
// said of it when it said something.
QString shortfallText(const QString &input, double want, double got, bool measured = false,
                      const QString &said = {});
// Before a job's output takes its name: false (logged as "<name>: " and
// shortfallText, naming `input`, never the output) when the written file
// falls short of wantSeconds, what the input declares or holds (one cut
// short or damaged, which ffmpeg read without failing). statusSeconds: the
// time of ffmpeg's last status line, 0 when none came (the written file is
// probed then).
bool checkLength(const QString &name, const QString &input, const QString &written, double wantSeconds,
                 double statusSeconds, bool measured = false, const QString &said = {});

// An input of a merge as a failure names it: "a.mp3" (input 2 of 3).
QString mergeInputName(const QStringList &paths, int i);
// Before a merge's output takes its name: each input against what reached
// the output of it, which the concat filter's lines in the run's `report`
// tell (concatSegmentSeconds; ffmpeg at the verbose level). wants: what
// each input declares or holds (measured: the length was measured).
// Without those lines, the output's length (statusSeconds, or a probe of
// `written`) against the sum. False, logged as "<name> failed: " with every
// input that falls short and what ffmpeg said of it, when one does.
bool mergeHoldsEveryInput(const QString &name, const QStringList &paths, const QList<double> &wants,
                          const QList<bool> &measured, const QString &report, const QString &written,
                          double statusSeconds);

// Why a compressed output is not kept, "" when it is: the written file
// (judged before it takes its name) must be strictly smaller than `input`.
// "the output (<size>) is larger than the input (<size>)", or "is the same
// size as".
QString notSmallerReason(const QString &input, const QString &written);

// The check of a compression: the written file is kept only when it is
// strictly smaller than inPath (see notSmallerReason); otherwise it logs
// "<name>: <why>, so it is not kept: <outPath>".
OutputCheck smallerThanInput(const QString &name, const QString &inPath, const QString &outPath);
