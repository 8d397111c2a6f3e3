// Command invocation through the shell's bridge.
import { shellBridge } from './Bridge';

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return shellBridge().invoke(command, args) as Promise<T>;
}
