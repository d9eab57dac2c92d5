// A phone driver (tools/phone) as a process speaking JSON lines: `ask`
// sends one command and resolves with its reply, failing on a reply that is
// not ok; events are kept in order, each stamped with when it came
// (`receivedAt`).
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { need, until } from './world.mjs';

export class Phone {
  constructor(world, name) {
    this.name = name;
    this.child = world.start(`phone-${name}`, need('ZELVO_PHONE_BIN'), [
      '--dir', join(world.dir, `phone-${name}`), '--base', world.base, '--default-host', `127.0.0.1:${world.port}`,
      '--test-relay', '--root', world.root,
    ], { pipeIn: true, pipeOut: true });
    this.waiting = new Map();
    this.events = [];
    this.next = 1;
    this.ended = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
    this.ended.then((code) => {
      for (const [, w] of this.waiting) w.reject(new Error(`phone ${name} ended (${code}) before answering ${w.cmd}`));
      this.waiting.clear();
    });
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if (msg.event) this.events.push({ ...msg, receivedAt: Date.now() });
      else if (msg.id !== undefined && this.waiting.has(msg.id)) {
        this.waiting.get(msg.id).resolve(msg);
        this.waiting.delete(msg.id);
      }
    });
  }

  // The reply to `cmd`; a reply that is not ok is an error naming both.
  async ask(cmd) {
    const reply = await this.tryAsk(cmd);
    if (!reply.ok) throw new Error(`phone ${this.name}: ${JSON.stringify(cmd)} answered ${JSON.stringify(reply)}`);
    return reply;
  }

  tryAsk(cmd) {
    return new Promise((resolve, reject) => {
      const id = this.next++;
      this.waiting.set(id, { resolve, reject, cmd: cmd.cmd });
      this.child.stdin.write(JSON.stringify({ id, ...cmd }) + '\n');
    });
  }

  // The lines of `chat` once `probe(lines)` holds.
  async lines(chat, probe, what, ms = 30000) {
    let got = [];
    await until(async () => {
      got = (await this.ask({ cmd: 'read', chat })).lines;
      return probe(got);
    }, `${what} on phone ${this.name}`, ms);
    return got;
  }
}
