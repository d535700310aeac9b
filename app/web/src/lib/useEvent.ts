import { useEffect, useRef } from 'react';
import type { EventHandler, Unlisten } from '../native/bridge';
import { subscription } from '../native/events';

/** Subscribes to one event for the component's lifetime, always calling the latest handler. */
export function useEvent<T>(subscribe: (h: EventHandler<T>) => Promise<Unlisten>, handler: EventHandler<T>): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscription(() => subscribe((p) => latest.current(p))), [subscribe]);
}
