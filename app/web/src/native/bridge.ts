// The page side of the bridge to the native shell.
//
// A call posts a JSON string {"cmd", "args"} to the "ov" message handler and waits for its reply,
// a JSON string {"ok": result} or {"err": "error text"}. A failed call rejects with the error text
// itself (a string), so pages can show errorMessage(error) without unwrapping anything.
//
// Events arrive the other way: the shell evaluates window.__ovEvent(name, payloadJson) and the
// listeners registered for that name get the parsed payload. Events that come while the page is
// still starting (nothing has listened yet) are kept, the last one of each name, for the listeners
// its first components register; those all subscribe in one task, and what nobody took by its end
// is dropped, as is any later event nobody listens to. The shell's document-start script keeps the
// events that arrive before this module runs in window.__ovEarlyEvents.

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

interface ScriptMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ov?: ScriptMessageHandler } };
    __ovEvent?: (name: string, payloadJson: unknown) => void;
    __ovEarlyEvents?: unknown;
  }
}

// Texts of failures the bridge makes itself. Like the shell's own bridge errors they carry no
// error code, so pages show them as they are.
export const BRIDGE_MISSING = 'The connection to Orvanta is not available';
export const BRIDGE_BAD_REPLY = 'Orvanta sent a reply the page could not read';

function describe(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

function decodeReply(reply: unknown): unknown {
  if (typeof reply !== 'string') throw BRIDGE_BAD_REPLY;
  let parsed: unknown;
  try {
    parsed = JSON.parse(reply);
  } catch {
    throw BRIDGE_BAD_REPLY;
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) throw BRIDGE_BAD_REPLY;
  const obj = parsed as Record<string, unknown>;
  if ('err' in obj) throw describe(obj.err);
  if ('ok' in obj) return obj.ok === undefined ? null : obj.ok;
  throw BRIDGE_BAD_REPLY;
}

/** Calls a page command or shell facility operation ("window:show") with its arguments. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.ov;
  if (!handler || typeof handler.postMessage !== 'function') return Promise.reject(BRIDGE_MISSING);
  let message: string;
  try {
    // Keys whose value is undefined are left out: the native side sees them as absent.
    message = JSON.stringify({ cmd, args });
  } catch (e) {
    return Promise.reject(`The arguments of ${cmd} cannot be sent: ${describe(e)}`);
  }
  return new Promise<unknown>((resolve) => resolve(handler.postMessage(message))).then(decodeReply, (e: unknown) => {
    throw describe(e);
  }) as Promise<T>;
}

const listeners = new Map<string, Set<EventHandler>>();
// The last event of each name that came before the page's first listener.
let starting = true;
const early = new Map<string, unknown>();

/**
 * Registers a handler for one event name. The promise resolves to the function that removes
 * exactly this registration (registering one handler twice gives two independent ones).
 */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const entry: EventHandler = (payload) => handler(payload as T);
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(entry);
  let done = false;
  if (starting) {
    // The page's first components subscribe in this task; what they leave is dropped after it.
    starting = false;
    if (early.size > 0) setTimeout(() => early.clear(), 0);
  }
  if (early.has(event)) {
    const kept = early.get(event);
    early.delete(event);
    // In a task of its own, as a live event would come, once the caller has finished setting up.
    setTimeout(() => {
      if (!done) deliverTo([entry], event, kept);
    }, 0);
  }
  return Promise.resolve(() => {
    if (done) return;
    done = true;
    const current = listeners.get(event);
    current?.delete(entry);
    if (current && current.size === 0) listeners.delete(event);
  });
}

/** Hands one event from the shell to its listeners. */
export function deliverEvent(name: unknown, payloadJson: unknown): void {
  if (typeof name !== 'string') return;
  const set = listeners.get(name);
  if (!set || set.size === 0) {
    if (starting) early.set(name, payloadJson);
    return;
  }
  // A copy, so handlers may unsubscribe (or subscribe) while the event is being delivered.
  deliverTo([...set], name, payloadJson);
}

function deliverTo(handlers: EventHandler[], name: string, payloadJson: unknown): void {
  let payload: unknown = null;
  if (typeof payloadJson === 'string') {
    if (payloadJson !== '') {
      try {
        payload = JSON.parse(payloadJson);
      } catch {
        console.warn(`event ${name}: unreadable payload`);
        return;
      }
    }
  } else if (payloadJson !== undefined) {
    payload = payloadJson;
  }
  // One failing handler does not keep the event from the others.
  for (const handler of handlers) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`event ${name}: handler failed`, e);
    }
  }
}

if (typeof window !== 'undefined') {
  const before = window.__ovEarlyEvents;
  delete window.__ovEarlyEvents;
  window.__ovEvent = deliverEvent;
  if (Array.isArray(before)) {
    for (const event of before) if (Array.isArray(event)) deliverEvent(event[0], event[1]);
  }
}
