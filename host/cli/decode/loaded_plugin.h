// The plug-in, loaded for as long as this object lives: every way out of a run releases it.
#pragma once

#include <string>

#include "decode/plugin_loader.h"
#include "failure.h"

namespace aptx_host {

class LoadedPlugin {
  public:
    LoadedPlugin() = default;
    LoadedPlugin(const LoadedPlugin &) = delete;
    LoadedPlugin &operator=(const LoadedPlugin &) = delete;
    ~LoadedPlugin() {
        if (plugin_.handle != nullptr) unload_plugin(plugin_);
    }

    // `path`, or the plug-in beside the program when it is empty.
    bool load(const std::string &path, Failure &failure) {
        std::string error;
        if (load_plugin(path.empty() ? default_plugin_path() : path, plugin_, error)) return true;
        failure = {kExitPlugin, error};
        return false;
    }
    const Plugin &get() const { return plugin_; }

  private:
    Plugin plugin_;
};

} // namespace aptx_host
