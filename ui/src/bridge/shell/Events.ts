// App-wide event subscriptions through the shell's bridge.
import { shellBridge } from './Bridge';

export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return shellBridge().listen(event, (payload) => handler(payload as T));
}
