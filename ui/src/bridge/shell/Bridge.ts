// The object the desktop shell injects into the page before any page script runs.
//
// Contract with the shell (src/): `window.__KOVARI_BRIDGE__` holds
//   invoke(command, args): Promise  — resolves with the command's JSON reply, rejects with its error text;
//   listen(event, handler): Promise<() => void> — subscribes to an app-wide event; handler gets the payload.
// The framework commands the page uses go through invoke: "dialog_open" {options} and "open_url" {url}.

export interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __KOVARI_BRIDGE__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge {
  const bridge = window.__KOVARI_BRIDGE__;
  if (!bridge) throw new Error('bridge missing');
  return bridge;
}
