// The least of a document that the element builder needs, for tests under
// node: elements with attributes, listeners and children, and text nodes.
class FakeElement {
  constructor(tag) {
    this.nodeType = 1;
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.listeners = new Map();
    this.childNodes = [];
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
  addEventListener(type, f) {
    this.listeners.set(type, f);
  }
  appendChild(node) {
    this.childNodes.push(node);
    return node;
  }
  append(...nodes) {
    for (const n of nodes) this.appendChild(typeof n === 'string' ? fakeDocument.createTextNode(n) : n);
  }
  get textContent() {
    return this.childNodes.map((c) => c.textContent).join('');
  }
}

export const fakeDocument = {
  createElement: (tag) => new FakeElement(tag),
  createElementNS: (ns, tag) => Object.assign(new FakeElement(tag), { namespaceURI: ns }),
  createTextNode: (text) => ({ nodeType: 3, textContent: text }),
};
