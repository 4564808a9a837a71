// Work that can wait until the frame being prepared is on the screen.

/**
 * Runs `work` once the page has painted its next frame: the frame callback runs just
 * before the paint, and a task queued from it runs just after. A hidden page paints
 * no frames, so there the work runs as the next task. Returns a function that
 * cancels the work if it has not run yet.
 */
export function afterNextPaint(work: () => void): () => void {
  let frame: number | null = null;
  let task: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    task = null;
    work();
  };
  if (typeof requestAnimationFrame !== "function" || document.visibilityState === "hidden") {
    task = setTimeout(run, 0);
  } else {
    frame = requestAnimationFrame(() => {
      frame = null;
      task = setTimeout(run, 0);
    });
  }
  return () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (task !== null) clearTimeout(task);
    frame = null;
    task = null;
  };
}
