// ktvtool prefs: the preferences as the main program loads and saves them.
#include "Commands.h"

#include "core/Configuration.h"
#include "platform/registry/Registry.h"

#include <cstdio>

namespace {

// Creates the global configuration, loads the preferences into it, then either prints them as text
// or saves them back. The dump is one string put together from the Line overloads and ListLines,
// and it is printed before the configuration is released. A guard object releases the
// configuration on every return after its creation, so code using cfg has to stay inside that
// scope.
const char kPrefsUsage[] =
    "usage: ktvtool prefs load\n"
    "       ktvtool prefs save\n"
    "\n"
    "Both start the configuration as the program does (which rewrites the list of\n"
    "associable extensions) and load the preferences from the registry store\n"
    "($KTV_REGISTRY_DIR).  load then prints every field as NAME=VALUE, the lists\n"
    "with one entry a line as NAME[i]=VALUE; save writes them back as the program\n"
    "does on exit (ExeLocation becomes this tool's path).\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

QString Line(const char* name, const QString& value) {
  return QLatin1String(name) + u'=' + value + u'\n';
}
QString Line(const char* name, int value) { return Line(name, QString::number(value)); }
// The conditional yields an int, so this calls the int overload rather than itself, and flags
// print as 1 or 0.
QString Line(const char* name, bool value) { return Line(name, value ? 1 : 0); }

// A list MRUList holding a and b gives MRUList.count=2, MRUList[0]=a and MRUList[1]=b; an empty
// list gives only the count line with 0.
QString ListLines(const char* name, const QStringList& list) {
  QString out = Line((QByteArray(name) + ".count").constData(), static_cast<int>(list.size()));
  for (int i = 0; i < list.size(); ++i) {
    // arg() fills in the index before the entry is appended, so a %1 inside an entry is printed
    // unchanged.
    out += QLatin1String(name) + QStringLiteral("[%1]=").arg(i) + list[i] + u'\n';
  }
  return out;
}

QString Dump(const Configuration& c) {
  const Preferences& p = c.Pref;
  QString out;
  out += Line("FirstRun", p.FirstRun);
  out += Line("CheckForUpdates", p.CheckForUpdates);
  out += Line("Volume", p.Volume);
  out += Line("Mute", p.Mute);
  out += Line("ResizeToVideoSize", p.ResizeToVideoSize);
  out += Line("UseDirectDraw", p.UseDirectDraw);
  out += Line("ShowMRUList", p.ShowMRUList);
  out += Line("ExtractLastFolder", p.ExtractLastFolder);
  out += Line("ExtractSetOriginalAttributes", p.ExtractSetOriginalAttributes);
  out += Line("ExtractCreateOriginalFolders", p.ExtractCreateOriginalFolders);
  out += Line("ExtractExploreDestinationFolder", p.ExtractExploreDestinationFolder);
  out += Line("ExtractComboOverwrite", p.ExtractComboOverwrite);
  for (int which : {WINDOW_MAIN, WINDOW_EXTRACT}) {
    // The five numbers are read as consecutive ints from the Top field on, so the output depends
    // on the order in which Preferences declares them.
    const int* f = which == WINDOW_MAIN ? &p.FormMain_Top : &p.FormExtract_Top;
    out += Line(which == WINDOW_MAIN ? "PosFormMain" : "PosFormExtract",
                QStringLiteral("%1,%2,%3,%4,%5").arg(f[0]).arg(f[1]).arg(f[2]).arg(f[3]).arg(f[4]));
  }
  out += ListLines("MRUList", p.MRUList);
  out += ListLines("ExtractMRUList", p.ExtractMRUList);
  out += ListLines("AssociatedExts", c.AssociatedExts.Strings());
  out += ListLines("NotAssociatedExts", c.NotAssociatedExts.Strings());
  out += Line("AssociationsPending", c.AssociationsPending);
  out += Line("prefsLoaded", c.prefsLoaded);
  return out;
}

}  // namespace

int RunPrefsCommand(const QStringList& args) {
  const bool load = args.size() == 1 && args[0] == QLatin1String("load");
  const bool save = args.size() == 1 && args[0] == QLatin1String("save");
  // An extra argument after load or save also ends here, before any configuration is created.
  if (!load && !save) {
    const bool help = args.size() == 1 && args[0] == QLatin1String("--help");
    std::fputs(kPrefsUsage, help ? stdout : stderr);
    return help ? kExitOk : kExitUsage;
  }
  CreateConfiguration();
  // The configuration's start-up thread must end while the application and
  // the registry's objects still live, not in the exit handlers.
  struct Release {
    // Being a local object's destructor, this runs after the return value is set, once Dump or
    // SavePreferences has finished with cfg.
    ~Release() { cfg.reset(); }
  } release;
  cfg->LoadPreferences();
  if (load) {
    PrintOut(Dump(*cfg));
    return kExitOk;
  }
  // Only a registry error while saving becomes a message and a failed status here; the load above
  // is outside this block.
  try {
    cfg->SavePreferences();
  } catch (const ERegistryException& e) {
    PrintError(e.Message());
    return kExitFailed;
  }
  return kExitOk;
}
