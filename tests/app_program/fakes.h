// A stand-in for the recording control (an IDispatch that records every
// call with its dispatch id and arguments and answers from a table) and the
// program's seams answered by the test.
#pragma once

#include <QDialog>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/program/seams.h"
#include "control/corvane.h"
#include "platform/com.h"

namespace apptest {

// Lets tests run the program's dialogs with no real control and no user. FakeControl turns each
// automation call into a Call, keeps it in m_calls and then answers from its tables. FakeSeams
// makes itself the program's seams for as long as it lives, answers file dialogs and message boxes
// from queues and modal dialogs through a callback, and records what was asked. A test fills the
// tables and queues before it acts and reads the records afterwards.
struct Call {
  DISPID id;
  WORD flags;
  std::vector<std::string> args;  // numbers in decimal, texts as they are
  bool operator==(const Call&) const = default;
};

// Answers: a number (VT_I4) or a text (VT_BSTR).
struct Answer {
  bool text = false;
  long number = 0;
  std::string str;
};

class FakeControl final : public IDispatch {
 public:
  using Responder = std::function<Answer(const Call&)>;

  HRESULT QueryInterface(REFIID iid, void** object) override { return QueryInterfaceFor(this, iid, IID_IDispatch, object); }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return --m_refs; }  // owned by the test
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    Call call{id, flags, {}};
    // DISPPARAMS holds its arguments last first, so counting down restores the order of the call.
    // The test before the decrement keeps the unsigned index valid with no arguments.
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT& v = params->rgvarg[i];
      call.args.push_back(v.vt == VT_BSTR ? Utf8FromBstr(v.bstrVal) : std::to_string(v.lVal));
    }
    // Recorded before the failure check, so calls that fail also show up in m_calls.
    m_calls.push_back(call);
    // A failure set for the id wins over both answer tables and leaves the result untouched.
    if (m_fail.count(id)) return m_fail[id];
    Answer a;
    // A responder goes before a fixed number; an id found in neither table answers 0.
    if (m_responders.count(id)) a = m_responders[id](call);
    else if (m_numbers.count(id)) a.number = m_numbers[id];
    if (result != nullptr) *result = a.text ? VariantFromUtf8(a.str) : VariantFromLong(a.number);
    return S_OK;
  }

  void Set(DISPID id, long number) { m_numbers[id] = number; }
  void Respond(DISPID id, Responder r) { m_responders[id] = std::move(r); }
  std::vector<Call> CallsOf(DISPID id) const {
    std::vector<Call> out;
    for (const Call& c : m_calls)
      if (c.id == id) out.push_back(c);
    return out;
  }
  std::vector<DISPID> Ids() const {
    std::vector<DISPID> out;
    for (const Call& c : m_calls) out.push_back(c.id);
    return out;
  }

  std::vector<Call> m_calls;
  std::map<DISPID, long> m_numbers;
  std::map<DISPID, Responder> m_responders;
  std::map<DISPID, HRESULT> m_fail;
  ULONG m_refs = 1;
};

struct ShownBox {
  std::string text, caption;
  unsigned type;
};

class FakeSeams final : public ProgramSeams {
 public:
  FakeSeams() { InstallSeams(this); }
  // Installs null, not the seams set before, so an outer instance stops answering once a nested
  // one is gone.
  ~FakeSeams() override { InstallSeams(nullptr); }
  std::vector<std::string> FileDialog(QWidget*, const FileDialogRequest& request) override {
    m_requests.push_back(request);
    // With the queue used up the answer holds no paths, which is how tests cancel a dialog.
    if (m_files.empty()) return {};
    std::vector<std::string> answer = m_files.front();
    m_files.pop_front();
    return answer;
  }
  int MessageBox(QWidget*, const std::string& text, const std::string& caption, unsigned type) override {
    m_boxes.push_back({text, caption, type});
    if (m_answers.empty()) return PROGRAM_IDOK;
    const int a = m_answers.front();
    m_answers.pop_front();
    return a;
  }
  int RunModal(QDialog& dialog) override {
    m_dialogs.push_back(dialog.windowTitle().toStdString());
    // Without a callback a dialog is recorded by title, never shown, and ends as rejected.
    return m_onModal ? m_onModal(dialog) : QDialog::Rejected;
  }
  bool OpenUrl(const std::string& url) override {
    m_urls.push_back(url);
    return true;
  }

  std::deque<std::vector<std::string>> m_files;
  std::vector<FileDialogRequest> m_requests;
  std::vector<ShownBox> m_boxes;
  std::deque<int> m_answers;
  std::vector<std::string> m_dialogs;
  std::function<int(QDialog&)> m_onModal;
  std::vector<std::string> m_urls;
};

}  // namespace apptest
