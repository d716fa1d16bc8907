// Shared set-up of the frame tests: a clean host stand-in per test, handlers that run a test's
// lambda, and the statement API bound to the driver's entry.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "frame/dispatcher.h"
#include "frame/file_block.h"
#include "host/call_state.h"
#include "host/decl_errors.h"
#include "hostif/trace_file.h"
#include "host/declare.h"
#include "host/error_state.h"
#include "host/remote_hooks.h"
#include "host/statements.h"
#include "host/string_stack.h"
#include "host/ui.h"

// Runs a lambda as the handler of an operation's table entry for the lifetime of the object
// (the entry, not the call's code, picks the lambda: DESTROY runs the CLOSE entry).
class ScopedHandler {
 public:
  using Body = std::function<int32_t(OperationCall&)>;
  ScopedHandler(int32_t op, Body body) : op_(op), previous_body_(std::move(Bodies()[op])) {
    Bodies()[op] = std::move(body);
    previous_ = SetOperationHandler(op, Entries()[static_cast<size_t>(op)]);
  }
  ~ScopedHandler() {
    SetOperationHandler(op_, previous_);
    Bodies()[op_] = std::move(previous_body_);
  }
  ScopedHandler(const ScopedHandler&) = delete;
  ScopedHandler& operator=(const ScopedHandler&) = delete;

 private:
  static std::map<int32_t, Body>& Bodies() {
    static std::map<int32_t, Body> bodies;
    return bodies;
  }
  template <int32_t Op>
  static int32_t Run(OperationCall& call) {
    return Bodies()[Op](call);
  }
  template <size_t... Ops>
  static std::array<OperationHandler, sizeof...(Ops)> MakeEntries(std::index_sequence<Ops...>) {
    return {&Run<static_cast<int32_t>(Ops)>...};
  }
  static const std::array<OperationHandler, kOperationCodeLimit>& Entries() {
    static const auto entries = MakeEntries(std::make_index_sequence<kOperationCodeLimit>());
    return entries;
  }
  int32_t op_;
  Body previous_body_;
  OperationHandler previous_;
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostClearCheckRefusals();
    HostClearStateCalls();
    HostForgetActivations();
    HostClearDeclErrors();
    HostSetDeclErrorAnswer(0);
    HostClearStack();
    HostClearStopTexts();
    HostUseStringStackForStop();
    HostClearLocalizedMessages();
    HostInstallFakeRemote(nullptr);
    Kex$clearerror();
  }
  void TearDown() override {
    for (auto& d : declared_)
      if (d->File()) DestroyFileBlock(d->File());
    HostInstallFakeRemote(nullptr);
    HostClearCheckRefusals();
    EXPECT_EQ(HostOutstandingTemps(), 0) << "popped texts not given back";
  }
  // A declaration owned by the test, so that its blocks are discarded before it goes.
  FileDeclaration& NewFile(const std::string& name) {
    declared_.push_back(std::make_unique<FileDeclaration>(name));
    return *declared_.back();
  }
  static HostFile* Declare(FileDeclaration& d) { return d.Build(); }
  // Marks the file open for the host's check (as a successful OPEN would).
  static void MarkOpen(HostFile* f) { f->slot->status |= kStatusOpen; }

  ScopedScriptedUi ui_;
  Statements st_{&CLIPPER};
  std::vector<std::unique_ptr<FileDeclaration>> declared_;
};

// A copy of a field of a byte-packed block (gtest binds references, which packed fields refuse).
template <class T>
T Val(T value) {
  return value;
}
