// Shared set-up of the shell tests: a temporary home, a desktop appearance
// set by hand, a web service address where nothing listens, and fake tool
// types and pages.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/appearance.h"
#include "products.h"
#include "shell/main.h"
#include "testutil.h"
#include "widgets/tools/basePages.h"

namespace shelltest {

// Points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh folder and the
// appearance source at `appearance`; undoes both, and drops APP, PROFILE
// and `main`, at the end.
class Env {
public:
    Env();
    ~Env();
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;

    QString dataRoot() const;   // PROFILEPATH() under the temporary home
    // Ends the controller: waits for its version check, then deletes it.
    void endMain();

    test::TempDir home;
    FixedAppearance appearance;
    std::unique_ptr<Main> main;

private:
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
};

// The profile defaults that start-up hands to an edition's profile.
Profile::Defaults defaultsOf(const Base &edition);
// APP and PROFILE for edition `key` in the temporary home and the icon
// resources, then the controller in `env.main`. `load`, when given, runs
// once APP exists, before the controller is built (e.g. loadToolFamilies).
void buildMain(Env &env, const QString &key, void (*load)() = nullptr);

// Writes the profile file of edition `key` with `values` over the defaults.
void storeProfile(const QString &key, const std::vector<std::pair<QString, QVariant>> &values);
// Reads the profile file of edition `key` back through a fresh profile.
QVariant storedValue(const QString &key, const QString &name);

// A tool page without files; counts its pages and records what reaches it.
class FakePage : public BaseSinglePage {
public:
    FakePage(QObject *parent, const ToolType &type);
    bool doTask() override { return true; }
    void search(const QString &txt) override;
    void setUI() override;

    static inline int built = 0;
    QStringList searches;
    int setUICalls = 0;
};

// A tool type outside the registry.
std::unique_ptr<ToolType> fakeType(const QString &className, const QString &name,
                                   QList<const EditionClass *> category,
                                   const QString &description = QString());

// The six audio-edition tool types with their names and categories, given
// in registration order (AudioMeta, AudioSplit, AudioMerge,
// AudioCompression, AudioConv, VideoExtractAudio).
std::vector<std::unique_ptr<ToolType>> audioTypes();
QList<const ToolType *> pointers(const std::vector<std::unique_ptr<ToolType>> &types);

QStringList classNames(const QList<const ToolType *> &types);

} // namespace shelltest
