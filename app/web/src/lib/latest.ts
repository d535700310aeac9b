// Loading for the latest input only: a new request cancels the one still waiting for its delay,
// and an answer that comes back for an older request is dropped.

export interface LatestLoader<Q> {
  /** Schedules a load of q after `delayMs` (0: at once). */
  request(q: Q, delayMs: number): void;
  /** Drops any pending load and every answer still on its way. */
  cancel(): void;
}

export function latestLoader<Q, R>(
  load: (q: Q) => Promise<R>,
  accept: (result: R, q: Q) => void,
  onError: (error: unknown, q: Q) => void = () => {},
): LatestLoader<Q> {
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = (q: Q, mine: number) => {
    load(q).then(
      (r) => {
        if (mine === generation) accept(r, q);
      },
      (e) => {
        if (mine === generation) onError(e, q);
      },
    );
  };
  return {
    request(q, delayMs) {
      const mine = ++generation;
      clearTimeout(timer);
      if (delayMs <= 0) run(q, mine);
      else timer = setTimeout(() => run(q, mine), delayMs);
    },
    cancel() {
      ++generation;
      clearTimeout(timer);
    },
  };
}
