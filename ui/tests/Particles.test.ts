import { describe, expect, it } from 'vitest';
import particleTable from '../../System/Tests/korean-particles.json';
import { finalSound, withParticle } from '../src/text/Particles';

// The table the Core's tests read too (System/Tests/KoreanParticlesTests.cpp), so both helpers agree.
const table = particleTable as unknown as {
  forms: [string, string, string, string, string][];
  readings: [string, string][];
};

describe('Korean particles', () => {
  // Guards names glued to particles without looking at how they end ("helm가", "없음라서"): the word, then the word
  // with 이/가, 을/를, 이라서/라서 and 으로/로.
  it.each(table.forms)('%s', (word, subject, object, reason, direction) => {
    expect(withParticle(word, 'subject')).toBe(subject);
    expect(withParticle(word, 'object')).toBe(object);
    expect(withParticle(word, 'reason')).toBe(reason);
    expect(withParticle(word, 'direction')).toBe(direction);
  });

  // Guards names read by their last Latin letter ("shellcheck을", "app를", "sync을"): a name ends as its Korean
  // reading does.
  it.each(table.readings)('%s ends as %s does', (word, said) => {
    expect(finalSound(word)).toBe(finalSound(said));
  });

  it('topic and with follow the same rule', () => {
    expect(withParticle('helm', 'topic')).toBe('helm은');
    expect(withParticle('docker', 'topic')).toBe('docker는');
    expect(withParticle('terraform', 'with')).toBe('terraform과');
    expect(withParticle('gh', 'with')).toBe('gh와');
  });

  it('an unreadable ending reads as no final', () => {
    expect(finalSound('\uFFFD')).toBe('none');
    expect(finalSound('🙂')).toBe('none');
  });
});
