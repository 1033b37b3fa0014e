// The source side of an event interface.
#include "platform/com.h"

// Keeps a list of event sinks, each under a cookie, and sends events to them. Advise adds a sink
// with a reference, Unadvise and UnadviseAll give that reference back, and Fire calls the sinks
// through IDispatch. The mutex guards the list and the cookie counter; a sink's Release and its
// handler run only after it is unlocked.
ConnectionPoint::ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, REFIID iid)
    : owner_(owner), container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() { UnadviseAll(); }

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
  return QueryInterfaceFor(this, iid, IID_IConnectionPoint, object);
}

// The point keeps no count of its own: a client that holds it holds the owner.
ULONG ConnectionPoint::AddRef() { return owner_->AddRef(); }
ULONG ConnectionPoint::Release() { return owner_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = container_;
  if (container_ != nullptr) container_->AddRef();
  return container_ != nullptr ? S_OK : E_FAIL;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  // A sink takes the event interface itself or IDispatch.
  void* d = nullptr;
  // A successful QueryInterface hands over a reference, which the list then keeps. The pointer is
  // stored as IDispatch, so the event interface must derive from it.
  if (FAILED(sink->QueryInterface(iid_, &d)) || d == nullptr) {
    if (FAILED(sink->QueryInterface(IID_IDispatch, &d)) || d == nullptr)
      return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  *cookie = nextCookie_++;
  sinks_.emplace_back(*cookie, static_cast<IDispatch*>(d));
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IDispatch* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        sink = it->second;
        sinks_.erase(it);
        break;
      }
    }
  }
  // Also the answer to a second Unadvise with the same cookie.
  if (sink == nullptr) return CONNECT_E_NOCONNECTION;
  sink->Release();
  return S_OK;
}

void ConnectionPoint::UnadviseAll() {
  std::vector<std::pair<DWORD, IDispatch*>> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old.swap(sinks_);
  }
  for (auto& s : old) s.second->Release();
}

size_t ConnectionPoint::SinkCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

void ConnectionPoint::Fire(DISPID id, const std::vector<VARIANT>& args) {
  std::vector<IDispatch*> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sinks_) {
      // This reference keeps the sink alive if it is unadvised during the round; it still gets
      // this event.
      s.second->AddRef();
      targets.push_back(s.second);
    }
  }
  // Called outside the lock: a sink may unadvise from inside its handler.
  for (IDispatch* t : targets) {
    VARIANT ignored;
    VariantInit(&ignored);
    InvokeById(t, id, DISPATCH_METHOD, args, &ignored);
    VariantClear(&ignored);
    t->Release();
  }
}
