// The viewers the program loads as modules beside it ("ktv_<name>plugin.so"),
// the first time one is made, so that a start loads none of their libraries.
//
// A module exports one maker, extern "C": `Kind* <symbol>(QWidget* parent)`,
// answering null when the viewer cannot be made (ModuleEntry below).  A module
// that does not load, or lacks the maker, leaves a debug-log line and makes
// no viewer: the window then takes the kind's normal failure path.
#pragma once

#include "viewers/ViewerComponents.h"

#include <QString>

#include <memory>

namespace ktv::viewers {

// The module "ktv_<name>plugin.so" of the folder (the program's own when
// empty), loaded once and kept (the viewers it made live on its code);
// null when it does not load.
void* LoadViewerModule(const QString& name, const QString& folder = QString());

// A function the module exports; null when it does not load or lacks it.
void* ViewerModuleSymbol(const QString& name, const char* symbol, const QString& folder = QString());

template <typename Function>
Function ViewerModuleFunction(const QString& name, const char* symbol, const QString& folder = QString()) {
  return reinterpret_cast<Function>(ViewerModuleSymbol(name, symbol, folder));
}

// The maker to register for a kind whose viewer is the module's.
template <typename Kind>
ViewerMaker<Kind> ModuleViewerMaker(const QString& name, const char* symbol, const QString& folder = QString()) {
  return [name, symbol, folder](QWidget* parent) -> std::unique_ptr<Kind> {
    const auto make = ViewerModuleFunction<Kind* (*)(QWidget*)>(name, symbol, folder);
    return std::unique_ptr<Kind>(make ? make(parent) : nullptr);
  };
}

// The body of a module's maker: the viewer the maker makes, or null (never
// an exception across the module's edge).
template <typename Kind>
Kind* ModuleEntry(const ViewerMaker<Kind>& maker, QWidget* parent) {
  try {
    return maker(parent).release();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace ktv::viewers
