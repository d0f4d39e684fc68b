// Runs `body` with something started by `start` (a display or the whole
// program); on failure its log is printed, since that is where it says what
// went wrong, and it is stopped whatever happens.
export async function withRunning(start, label, body) {
  const running = await start();
  try {
    await body(running);
  } catch (error) {
    console.error(`${label} log:\n${running.log.join('\n')}`);
    throw error;
  } finally {
    await running.stop();
  }
}
