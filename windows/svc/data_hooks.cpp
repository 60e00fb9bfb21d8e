#include "windows/svc/data_hooks.h"

#include "platform/winpath.h"

namespace windows::svc {

std::string UpdatePath(std::string_view dataDir) {
  return platform::winpath::Join(dataDir, "update", "corvane-setup.exe");
}

void BindDataHooks(core::Host& host, const DataFiles& files, ProgramPaths& paths, platform::Processes& processes) {
  host.Read = [&files](std::string_view name, core::Sealed sealed) {
    return files.Read(name, sealed == core::Sealed::Yes);
  };
  host.Write = [&files](std::string_view name, std::string_view bytes, core::Sealed sealed) {
    return files.Write(name, bytes, sealed == core::Sealed::Yes);
  };
  host.WriteKeeping = [&files](std::string_view name, std::string_view bytes, std::string_view kept) {
    return files.WriteKeeping(name, bytes, kept);
  };
  host.Remove = [&files](std::string_view name) { return files.Remove(name); };
  host.Show = [&paths](std::string_view path) { return paths.Show(path); };
  host.Running = [&paths] { return paths.Running(); };
  host.Install = [&processes](std::string_view path) { return Install(processes, path); };
}

}  // namespace windows::svc
