/*
 * Runs the install-addon and remove-addon commands through one shared routine, which a Command
 * record configures. The routine parses the flags, then merges the add-in into publish.xml or
 * removes it, and after that can clean authaddin.json. The merge must succeed before the clean-up
 * is tried. If the clean-up fails, the routine only writes a warning to the error writer, before
 * the success line.
 */
#include "addin/addin_commands.h"

#include "addin/authaddin.h"
#include "addin/drop_set.h"
#include "addin/publish_xml.h"
#include "app/flags.h"
#include "platform/process.h"

namespace qpd {
namespace {

using Writer = std::function<void(std::string_view)>;

// What tells the two commands apart.
struct Command {
  // word names the flag set, so it heads the usage text. remove drops the url, version and enable
  // flags and is passed to mergePublish, which then takes the entry out instead of writing it.
  const char* word;
  bool remove;
  const char* legacyUsage;
  const char* warning;  // printed before the clean-up's error
};

constexpr Command kInstall{"install-addon", false, "要清掉的旧名（逗号分隔）",
                           "警告：清理 authaddin 失败（不影响安装）："};
constexpr Command kRemove{"remove-addon", true, "旧名（逗号分隔）",
                          "警告：清理 authaddin 失败（不影响卸载）："};

Error run(const Command& cmd, const std::vector<std::string>& args, const CommandOutput& out) {
  const Writer toOut =
      out.out ? out.out : Writer([](std::string_view s) { (void)process::writeStdout(s); });
  const Writer toErr =
      out.err ? out.err : Writer([](std::string_view s) { (void)process::writeStderr(s); });

  std::string publish, name, url, version, enable, legacy, authaddin;
  FlagSet flags(cmd.word, toErr);
  flags.addString("publish", &publish, "", "publish.xml 路径");
  flags.addString("name", &name, "morvanewps", "加载项名");
  // These flags are registered for install only, so remove-addon rejects -url, -version and
  // -enable as undefined flags.
  if (!cmd.remove) {
    flags.addString("url", &url, "http://localhost:58770/", "加载项 URL");
    flags.addString("version", &version, "0.0.0", "加载项版本");
    flags.addString("enable", &enable, "true", "enable 属性");
  }
  flags.addString("legacy", &legacy, "morvane,morvane2", cmd.legacyUsage);
  flags.addString("authaddin", &authaddin, "", "authaddin.json 路径（可选：清掉旧名缓存）");
  if (Error e = flags.parse(args)) return e;
  if (publish.empty()) return Error("缺少 -publish");

  // The same parsed list feeds both the publish.xml merge and the authaddin drop set, so the two
  // files lose the same former names.
  const std::vector<std::string> legacyNames = splitList(legacy);
  if (Error e = mergePublish(publish, name, url, version, cmd.remove, enable, legacyNames)) {
    return e;
  }
  if (!authaddin.empty()) {
    // The registration already succeeded; a failed clean-up only warns.
    if (Error e = cleanAuthaddin(authaddin, dropSet(name, legacyNames))) {
      toErr(cmd.warning + e.message() + "\n");
    }
  }
  // The success line is written last, after any clean-up warning, so it always ends the output of
  // a successful run.
  toOut(cmd.remove ? "已移除加载项：" + name + "\n"
                   : "已写入加载项：" + name + " -> " + url + "\n");
  return Error();
}

}  // namespace

Error cmdInstallAddon(const std::vector<std::string>& args, const CommandOutput& out) {
  return run(kInstall, args, out);
}

Error cmdRemoveAddon(const std::vector<std::string>& args, const CommandOutput& out) {
  return run(kRemove, args, out);
}

}  // namespace qpd
