// A subscription to the host's events for as long as a component is mounted.
import { useEffect } from "react";
import type { Unlisten } from "../bridge/client";

// Subscribes at mount and ends the subscription at unmount, also when it is only in place after
// the unmount. Both functions should keep their identity from render to render: a new one
// subscribes again.
export function useHostSubscription(subscribe: () => Promise<Unlisten>, onFailure: (failure: unknown) => void) {
  useEffect(() => {
    let ended = false;
    let end: Unlisten | null = null;
    subscribe().then(
      (unlisten) => {
        if (ended) unlisten();
        else end = unlisten;
      },
      (failure) => {
        if (!ended) onFailure(failure);
      },
    );
    return () => {
      ended = true;
      end?.();
    };
  }, [subscribe, onFailure]);
}
