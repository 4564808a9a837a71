// Keeps an approval button from taking a click meant for another request. When a card
// is answered and removed at once, the next card moves up with its buttons under the
// pointer, and the second click of a double-click answers it. So an answered card
// keeps its place for a moment showing the answer, and the buttons of a card that has
// just appeared or moved ignore clicks for a short while.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ApprovalAnswer, ApprovalRequest } from "../lib/types";

/** How long an answered card stays in its place after the answer. */
export const ANSWERED_CARD_HOLD_MS = 1000;
/** How long the buttons of a card that has just appeared or moved ignore clicks. */
export const MOVED_CARD_GUARD_MS = 500;

interface Answer {
  request: ApprovalRequest;
  decision: ApprovalAnswer;
  /** The command has been answered (either way). */
  settled: boolean;
  /** The card is still held in its place. */
  holding: boolean;
}

export interface ShownCard {
  request: ApprovalRequest;
  /** The answer given on this page, while the card shows it; null while it can be answered. */
  answered: ApprovalAnswer | null;
}

/**
 * The cards to show: the pending requests, each answered one marked, and an answered
 * request that has left the list kept at its former place until its hold ends. An
 * answer whose command settled while the request is still pending (it failed) gives
 * the card its buttons back.
 */
export function useAnsweredCards(
  pending: ApprovalRequest[],
  respond: (approvalId: string, decision: ApprovalAnswer) => Promise<void>,
): { cards: ShownCard[]; answer: (request: ApprovalRequest, decision: ApprovalAnswer) => void } {
  const [answers, setAnswers] = useState<ReadonlyMap<string, Answer>>(new Map());
  // Answers given since the last render too: a second click that comes before the
  // card shows its answer is still not sent.
  const answering = useRef(new Set<string>());
  const shownOrder = useRef<string[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const change = useCallback((approvalId: string, patch: Partial<Answer>) => {
    setAnswers((current) => {
      const entry = current.get(approvalId);
      if (!entry) return current;
      const next = new Map(current);
      next.set(approvalId, { ...entry, ...patch });
      return next;
    });
  }, []);

  const answer = useCallback(
    (request: ApprovalRequest, decision: ApprovalAnswer) => {
      const id = request.approval_id;
      if (answering.current.has(id)) return;
      answering.current.add(id);
      setAnswers((current) => new Map(current).set(id, { request, decision, settled: false, holding: true }));
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        change(id, { holding: false });
      }, ANSWERED_CARD_HOLD_MS);
      timers.current.add(timer);
      void respond(id, decision).finally(() => change(id, { settled: true }));
    },
    [respond, change],
  );

  const pendingIds = new Set(pending.map((request) => request.approval_id));
  const failed = (entry: Answer) => entry.settled && pendingIds.has(entry.request.approval_id);
  const cards: ShownCard[] = pending.map((request) => {
    const entry = answers.get(request.approval_id);
    return { request, answered: entry && !failed(entry) ? entry.decision : null };
  });
  shownOrder.current.forEach((id, index) => {
    const entry = answers.get(id);
    if (pendingIds.has(id) || !entry?.holding) return;
    cards.splice(Math.min(index, cards.length), 0, { request: entry.request, answered: entry.decision });
  });

  useLayoutEffect(() => {
    shownOrder.current = cards.map((card) => card.request.approval_id);
  });

  // Forgets the answers that no longer show: failed ones, and held ones whose hold ended.
  useEffect(() => {
    const done = [...answers.values()].filter((entry) => failed(entry) || (!entry.holding && !pendingIds.has(entry.request.approval_id)));
    if (done.length === 0) return;
    for (const entry of done) answering.current.delete(entry.request.approval_id);
    setAnswers((current) => {
      const next = new Map(current);
      for (const entry of done) next.delete(entry.request.approval_id);
      return next;
    });
  });

  useEffect(() => {
    const running = timers.current;
    return () => {
      for (const timer of running) clearTimeout(timer);
      running.clear();
    };
  }, []);

  return { cards, answer };
}

/**
 * Watches where each card sits on the page (measured after every render, before the
 * paint) and answers whether its buttons must ignore clicks: a card that has just
 * appeared or moved does so for MOVED_CARD_GUARD_MS.
 */
export function useMovedCardGuard(): {
  cardRef: (approvalId: string) => (element: HTMLElement | null) => void;
  settling: (approvalId: string) => boolean;
} {
  const elements = useRef(new Map<string, HTMLElement>());
  const tops = useRef(new Map<string, number>());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const [settlingIds, setSettlingIds] = useState<ReadonlySet<string>>(new Set());

  useLayoutEffect(() => {
    const moved: string[] = [];
    for (const [id, element] of elements.current) {
      // Page coordinates: scrolling moves the page under the pointer, not a card.
      const top = element.getBoundingClientRect().top + window.scrollY;
      if (tops.current.get(id) !== top) moved.push(id);
      tops.current.set(id, top);
    }
    for (const id of [...tops.current.keys()]) if (!elements.current.has(id)) tops.current.delete(id);
    if (moved.length === 0) return;
    for (const id of moved) {
      clearTimeout(timers.current.get(id));
      timers.current.set(
        id,
        setTimeout(() => {
          timers.current.delete(id);
          setSettlingIds((current) => {
            const next = new Set(current);
            next.delete(id);
            return next;
          });
        }, MOVED_CARD_GUARD_MS),
      );
    }
    setSettlingIds((current) => new Set([...current, ...moved]));
  });

  useEffect(() => {
    const running = timers.current;
    return () => {
      for (const timer of running.values()) clearTimeout(timer);
      running.clear();
    };
  }, []);

  const cardRef = useCallback(
    (approvalId: string) => (element: HTMLElement | null) => {
      if (element) elements.current.set(approvalId, element);
      else elements.current.delete(approvalId);
    },
    [],
  );
  return { cardRef, settling: (approvalId) => settlingIds.has(approvalId) };
}
