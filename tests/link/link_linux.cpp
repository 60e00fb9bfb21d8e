// The tables of the Linux backends and behaviour models, linked whole with every other library.

#include <memory>
#include <tuple>

#include "base/time.h"
#include "platform/http/curl_client.h"
#include "platform/model/known_folders.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/model/recycle_bin.h"
#include "platform/model/registry.h"
#include "platform/model/shell.h"
#include "platform/model/task_scheduler.h"
#include "platform/model/xml.h"
#include "platform/posix/environment.h"
#include "platform/posix/files.h"
#include "platform/posix/programs.h"
#include "platform/posix/sqlite.h"
#include "platform/stand_in_pc.h"

namespace link_linux {

[[gnu::used]] const auto kPosix = std::tuple{
    &platform::StandInPc::FromEnvironment,
    &std::make_unique<platform::posix::PosixFiles, platform::StandInPc>,
    &std::make_unique<platform::posix::PosixSqlite, platform::StandInPc>,
    &std::make_unique<platform::posix::PosixEnvironment>,
    &std::make_unique<platform::posix::PosixPrograms, platform::StandInPc>,
};

[[gnu::used]] const auto kModel = std::tuple{
    &std::make_unique<platform::model::ModelRegistry, platform::StandInPc, bool>,
    &platform::model::ModelProcesses::SetOwn,
    &platform::model::ModelPrograms::Calls,
    &platform::model::ModelPrograms::Script,
    &std::make_unique<platform::model::ModelRecycleBin, platform::StandInPc, const base::Clock&>,
    &platform::model::ModelShell::Opened,
    &platform::model::ModelKnownFolders::Set,
    &platform::model::ModelTaskScheduler::Run,
    &platform::model::ParseXml,
};

[[gnu::used]] const auto kHttps = std::tuple{
    &std::make_unique<platform::http::CurlClient, const base::Clock&>,
};

}  // namespace link_linux
