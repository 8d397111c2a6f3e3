// Keeps a failure to draw one answer inside that answer: the answer then shows as plain text, and the
// rest of the page (other turns, the composer, the stop button) goes on working.
import { Component, type ComponentChildren } from 'preact';

export class AnswerGuard extends Component<{ text: string; children: ComponentChildren }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return <p class="answer-plain">{this.props.text}</p>;
  }
}
